#pragma once
// Vertex decoding: the layout the vertex type register describes, and the decoder that turns
// the bytes of one vertex (all its morph targets) into floats, skinned by the bone matrices.

#include <array>
#include <cstdint>

#include "gpu/ge.h"

namespace psp {

// Component formats 1, 2, 3 of the vertex type: 8-bit, 16-bit, float (colours: 4-7).
struct VertexLayout {
    uint32_t texture_format = 0;
    uint32_t colour_format = 0;
    uint32_t normal_format = 0;
    uint32_t position_format = 0;
    uint32_t weight_format = 0;
    uint32_t index_format = 0;
    uint32_t weight_count = 0;  // 0 without weights, else 1-8
    uint32_t morph_count = 1;   // 1-8
    bool through = false;

    uint32_t texture_offset = 0;
    uint32_t colour_offset = 0;
    uint32_t normal_offset = 0;
    uint32_t position_offset = 0;
    uint32_t size = 0;        // one morph target
    uint32_t stride = 0;      // size x morph count: the distance between vertices
    uint32_t index_size = 0;  // 0, 1, 2 or 4
};

VertexLayout vertex_layout(uint32_t vertex_type);

// One vertex before transformation. Colours are 0 to 255.
struct DecodedVertex {
    std::array<float, 8> weights{};
    float u = 0, v = 0;
    float r = 0, g = 0, b = 0, a = 0;
    float nx = 0, ny = 0, nz = 0;
    float x = 0, y = 0, z = 0;
};

// Decodes vertices of one vertex type; built once per draw.
class VertexDecoder {
  public:
    VertexDecoder(uint32_t vertex_type, const Ge& ge);

    const VertexLayout& layout() const { return layout_; }
    // `vertex` points at the first morph target of one vertex (stride bytes readable). Fields
    // of components the type lacks keep what `out` held, so reuse a zeroed one.
    void decode(const uint8_t* vertex, DecodedVertex& out) const;

    // Reads one component of one morph target into `out` (its own fields only).
    using ComponentReader = void (*)(const uint8_t* data, uint32_t count, DecodedVertex& out);
    // Reads every component of a vertex of one common type.
    using WholeReader = void (*)(const VertexLayout& layout, const uint8_t* vertex,
                                 DecodedVertex& out);

  private:
    void decode_target(const uint8_t* target, DecodedVertex& out) const;
    void add_target(const uint8_t* target, float weight, DecodedVertex& sum) const;
    void skin(DecodedVertex& out) const;

    VertexLayout layout_;
    ComponentReader weights_ = nullptr;
    ComponentReader texture_ = nullptr;
    ComponentReader colour_ = nullptr;
    ComponentReader normal_ = nullptr;
    ComponentReader position_ = nullptr;
    WholeReader whole_ = nullptr;  // null unless the type is a common one
    std::array<float, 8> morph_weights_{};
    const std::array<Matrix43, 8>* bones_ = nullptr;
    float ambient_r_ = 0, ambient_g_ = 0, ambient_b_ = 0, ambient_a_ = 0;
};

}  // namespace psp
