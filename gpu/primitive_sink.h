#pragma once
// Where assembled primitives go when no backend is attached: the software rasteriser, or a
// recording sink in tests.

#include "gpu/draw_state.h"

namespace psp {

class PrimitiveSink {
public:
    virtual ~PrimitiveSink() = default;
    // Once per draw command, before its primitives.
    virtual void begin_draw(const DrawState& state) = 0;
    virtual void point(const ScreenVertex& v) = 0;
    virtual void line(const ScreenVertex& a, const ScreenVertex& b) = 0;
    // A rectangle: a gives one corner's x, y, u, v, b the opposite one's and everything else.
    virtual void sprite(const ScreenVertex& a, const ScreenVertex& b) = 0;
    // `provoking` is the corner whose colour flat shading uses.
    virtual void triangle(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                          const ScreenVertex& provoking) = 0;
};

}  // namespace psp
