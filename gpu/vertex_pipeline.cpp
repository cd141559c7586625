#include "gpu/vertex_pipeline.h"

#include <algorithm>
#include <array>

#include "gpu/ge.h"
#include "gpu/primitive_assembly.h"
#include "gpu/vertex_decoder.h"
#include "gpu/vertex_fetch.h"
#include "gpu/vertex_transform.h"

namespace psp {
namespace {

constexpr uint32_t kDecodeBlock = 64;

// Decodes and transforms `n` vertices, vertex k at at(k), into out[0 ... n).
template <typename At>
void transform_vertices(const VertexDecoder& decoder, const TransformSetup& setup, uint32_t n,
                        At at, ScreenVertex* out) {
    // Decoded a block at a time: transforming a vertex right after its decoder stored it would
    // wait on those stores.
    std::array<DecodedVertex, kDecodeBlock> decoded{};
    for (uint32_t start = 0; start < n; start += kDecodeBlock) {
        const uint32_t block = std::min(kDecodeBlock, n - start);
        for (uint32_t i = 0; i < block; ++i) decoder.decode(at(start + i), decoded[i]);
        for (uint32_t i = 0; i < block; ++i) transform_vertex(setup, decoded[i], out[start + i]);
    }
}

}  // namespace

void draw_primitive(Ge& ge, uint32_t type, uint32_t count) {
    if (count == 0) return;
    const VertexDecoder decoder(ge.registers[0x12], ge);
    const VertexLayout& layout = decoder.layout();
    if (layout.position_format == 0) return;
    const std::optional<VertexSource> source = fetch_vertices(ge, layout, count);
    if (!source || type == 7) return;

    const TransformSetup setup = transform_setup(ge, layout.through);
    if (source->indices && source->span < count) {
        // Indices that share vertices: each vertex of their range once, then gathered.
        ge.transformed.resize(size_t{count} + source->span);
        ScreenVertex* unique = ge.transformed.data() + count;
        transform_vertices(
            decoder, setup, source->span,
            [&](uint32_t k) { return source->vertices + size_t{k} * source->stride; }, unique);
        for (uint32_t i = 0; i < count; ++i) {
            ge.transformed[i] = unique[source->number(i) - source->lowest];
        }
    } else {
        ge.transformed.resize(count);
        transform_vertices(
            decoder, setup, count, [&](uint32_t i) { return source->vertex(i); },
            ge.transformed.data());
    }
    PrimitiveAssembler out(ge, ge.build_draw_state(layout.through, (ge.registers[0x50] & 1) == 0),
                           setup.viewport);
    assemble(out, type, ge.transformed.data(), count);
    out.finish();
}

}  // namespace psp
