#pragma once
// Primitive assembly: transformed vertices become points, lines, triangles (clipped against the
// near plane) and rectangles, and go to the attached backend in one batch per draw or, without
// one, to the GE's primitive sink.

#include <array>
#include <cstdint>

#include "gpu/draw_state.h"
#include "gpu/vertex_transform.h"

namespace psp {

class Ge;
class PrimitiveSink;
class GeBackend;

// The two triangles a backend draws for a rectangle whose corner a gives x, y, u, v and whose
// opposite corner b gives those and everything else.
std::array<ScreenVertex, 6> rectangle_triangles(const ScreenVertex& a, const ScreenVertex& b);

// The primitives of one draw command. Every primitive of a draw is of one kind.
class PrimitiveAssembler {
  public:
    PrimitiveAssembler(Ge& ge, const DrawState& state, const Viewport& viewport);
    PrimitiveAssembler(const PrimitiveAssembler&) = delete;
    PrimitiveAssembler& operator=(const PrimitiveAssembler&) = delete;

    void point(const ScreenVertex& v);
    void line(const ScreenVertex& a, const ScreenVertex& b);
    // Clipped against the near plane; c is the provoking vertex of every piece.
    void triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c);
    // a gives one corner's x, y, u, v; b the opposite corner's and everything else.
    void rectangle(const ScreenVertex& a, const ScreenVertex& b);
    // Hands the batch to the backend: one call, none when nothing survived.
    void finish();

  private:
    enum class Kind { None, Points, Lines, Triangles };

    bool visible(const ScreenVertex& v) const;
    void emit_triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                       const ScreenVertex& provoking);
    void clip_triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c);
    void push(const ScreenVertex& v, Kind kind);
    PrimitiveSink* begin_sink();

    Ge& ge_;
    DrawState state_;
    Viewport viewport_;
    GeBackend* backend_;
    Kind kind_ = Kind::None;
    bool sink_started_ = false;
};

// Assembles primitive type 0-7 of the draw command over `count` vertices.
void assemble(PrimitiveAssembler& out, uint32_t type, const ScreenVertex* vertices, uint32_t count);

}  // namespace psp
