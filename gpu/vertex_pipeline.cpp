#include "gpu/vertex_pipeline.h"

#include "gpu/ge.h"
#include "gpu/primitive_assembly.h"
#include "gpu/vertex_decoder.h"
#include "gpu/vertex_fetch.h"
#include "gpu/vertex_transform.h"

namespace psp {

void draw_primitive(Ge& ge, uint32_t type, uint32_t count) {
    if (count == 0) return;
    const VertexDecoder decoder(ge.registers[0x12], ge);
    const VertexLayout& layout = decoder.layout();
    if (layout.position_format == 0) return;
    const std::optional<VertexSource> source = fetch_vertices(ge, layout, count);
    if (!source || type == 7) return;

    const TransformSetup setup = transform_setup(ge, layout.through);
    ge.transformed.resize(count);
    DecodedVertex decoded;
    for (uint32_t i = 0; i < count; ++i) {
        decoder.decode(source->vertex(i), decoded);
        transform_vertex(setup, decoded, ge.transformed[i]);
    }
    PrimitiveAssembler out(ge, ge.build_draw_state(layout.through, (ge.registers[0x50] & 1) == 0),
                           setup.viewport);
    assemble(out, type, ge.transformed.data(), count);
    out.finish();
}

}  // namespace psp
