#pragma once
// Where the vertices of one draw lie in guest memory: the index and vertex ranges are checked
// before anything is decoded, so no read leaves guest memory.

#include <cstdint>
#include <cstring>
#include <optional>

#include "gpu/vertex_decoder.h"

namespace psp {

class Ge;

struct VertexSource {
    const uint8_t* indices = nullptr;  // null without an index array
    uint32_t index_size = 0;
    const uint8_t* vertices = nullptr;  // the lowest vertex number the draw uses
    uint32_t lowest = 0;
    uint32_t span = 0;  // vertex numbers lowest to lowest + span - 1 are readable
    uint32_t stride = 0;

    uint32_t number(uint32_t i) const {
        switch (index_size) {
            case 1:
                return indices[i];
            case 2:
                return load16(indices + 2 * size_t{i});
            case 4:
                return load32(indices + 4 * size_t{i});
            default:
                return i;
        }
    }
    const uint8_t* vertex(uint32_t i) const {
        return vertices + size_t{number(i) - lowest} * stride;
    }

  private:
    static uint32_t load16(const uint8_t* p) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    static uint32_t load32(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
};

// The `count` (at least 1) vertices a draw reads. Tells the GE's recorder which ranges they are and
// moves the index address (with indices) or the vertex address past them. None, with the address
// moved all the same, when any index or vertex lies outside guest memory.
std::optional<VertexSource> fetch_vertices(Ge& ge, const VertexLayout& layout, uint32_t count);

}  // namespace psp
