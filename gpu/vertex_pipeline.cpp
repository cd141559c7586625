#include "gpu/vertex_pipeline.h"

#include "gpu/ge.h"

// Vertex processing arrives with the vertex decoder; until then draw commands draw nothing.
namespace psp {

void draw_primitive(Ge&, uint32_t, uint32_t) {}

void draw_patch(Ge&, uint32_t, uint32_t, uint32_t, uint32_t, bool) {}

}  // namespace psp
