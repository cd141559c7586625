/*
 * Takes screen vertices as points, lines, triangles or rectangles, drops or clips what lies at or
 * behind the near limit, and passes the rest on in one of two ways. With a backend, vertices
 * collect in the Ge's batch and finish() submits them in one call; otherwise each primitive goes
 * to the sink at once. The batch belongs to the Ge and is cleared by the constructor, so only one
 * assembler per Ge can be in use at a time, and it must be finished before the next is made.
 */
#include "gpu/primitive_assembly.h"

#include "gpu/ge.h"
#include "gpu/ge_backend.h"
#include "gpu/primitive_sink.h"

namespace psp {
namespace {

float mix(float a, float b, float t) {
    return a + (b - a) * t;
}

// The point where the edge a-b crosses w = kNearW, projected. An infinite or NaN w would make
// t NaN; held in 0 to 1, the colours and fog stay between the corners' values.
ScreenVertex near_point(const ScreenVertex& a, const ScreenVertex& b, const Viewport& viewport) {
    float t = (kNearW - a.clip_w) / (b.clip_w - a.clip_w);
    // A NaN fails the first comparison and so becomes 0, the corner a.
    t = t > 0 ? (t < 1 ? t : 1) : 0;
    ScreenVertex p;
    p.clip_x = mix(a.clip_x, b.clip_x, t);
    p.clip_y = mix(a.clip_y, b.clip_y, t);
    p.clip_z = mix(a.clip_z, b.clip_z, t);
    p.clip_w = mix(a.clip_w, b.clip_w, t);
    p.u = mix(a.u, b.u, t);
    p.v = mix(a.v, b.v, t);
    p.r = mix(a.r, b.r, t);
    p.g = mix(a.g, b.g, t);
    p.b = mix(a.b, b.b, t);
    p.a = mix(a.a, b.a, t);
    p.fog = mix(a.fog, b.fog, t);
    // The mix is done in clip space and projected afterwards, because the hidden corner has no
    // usable screen position to mix with.
    project(viewport, p);
    return p;
}

void take_colour(ScreenVertex& v, const ScreenVertex& from) {
    v.r = from.r;
    v.g = from.g;
    v.b = from.b;
    v.a = from.a;
}

// A rectangle corner: x, y, u, v from the given corners, the rest from b.
ScreenVertex corner(const ScreenVertex& b, const ScreenVertex& x_from, const ScreenVertex& y_from) {
    ScreenVertex c = b;
    c.x = x_from.x;
    c.u = x_from.u;
    c.y = y_from.y;
    c.v = y_from.v;
    return c;
}

}  // namespace

PrimitiveAssembler::PrimitiveAssembler(Ge& ge, const DrawState& state, const Viewport& viewport)
    : ge_(ge), state_(state), viewport_(viewport), backend_(ge.backend()) {
    ge_.batch.clear();
}

// Through vertices are accepted whatever their clip_w. For others a NaN w fails the comparison, so
// the vertex counts as hidden.
bool PrimitiveAssembler::visible(const ScreenVertex& v) const {
    return state_.through || v.clip_w > kNearW;
}

// The sink hears of the draw only when its first primitive gets this far, so a draw whose
// primitives are all hidden never begins.
PrimitiveSink* PrimitiveAssembler::begin_sink() {
    PrimitiveSink* sink = ge_.sink();
    if (sink && !sink_started_) {
        sink->begin_draw(state_);
        sink_started_ = true;
    }
    return sink;
}

void PrimitiveAssembler::push(const ScreenVertex& v, Kind kind) {
    // The batch has one kind for all its vertices and the last push decides it, so points, lines
    // and triangles must not be mixed in one assembler.
    kind_ = kind;
    ge_.batch.push_back(v);
}

void PrimitiveAssembler::point(const ScreenVertex& v) {
    if (!visible(v)) return;
    if (backend_) {
        push(v, Kind::Points);
    } else if (PrimitiveSink* sink = begin_sink()) {
        sink->point(v);
    }
}

void PrimitiveAssembler::line(const ScreenVertex& a, const ScreenVertex& b) {
    // A line with one hidden end is dropped whole; only triangles are clipped.
    if (!visible(a) || !visible(b)) return;
    if (backend_) {
        push(a, Kind::Lines);
        push(b, Kind::Lines);
    } else if (PrimitiveSink* sink = begin_sink()) {
        sink->line(a, b);
    }
}

void PrimitiveAssembler::triangle(const ScreenVertex& a, const ScreenVertex& b,
                                  const ScreenVertex& c) {
    const bool all = visible(a) && visible(b) && visible(c);
    if (all) {
        emit_triangle(a, b, c, c);
    } else if (visible(a) || visible(b) || visible(c)) {
        clip_triangle(a, b, c);
    }
}

// Walks the three edges, keeping visible corners and adding a point wherever an edge crosses the
// limit. One visible corner gives 3 points and one triangle; two give 4 points and two triangles.
// With only c hidden the points are a, b, b-c and c-a, fanned out from a. The original c stays the
// provoking vertex even when it was cut away, so flat shading keeps its colour.
void PrimitiveAssembler::clip_triangle(const ScreenVertex& a, const ScreenVertex& b,
                                       const ScreenVertex& c) {
    const ScreenVertex* in[3] = {&a, &b, &c};
    ScreenVertex corners[4];
    int n = 0;
    for (int e = 0; e < 3; ++e) {
        const ScreenVertex& from = *in[e];
        const ScreenVertex& to = *in[(e + 1) % 3];
        const bool from_kept = visible(from);
        if (from_kept) corners[n++] = from;
        if (from_kept != visible(to)) corners[n++] = near_point(from, to, viewport_);
    }
    for (int k = 2; k < n; ++k) emit_triangle(corners[0], corners[k - 1], corners[k], c);
}

void PrimitiveAssembler::emit_triangle(const ScreenVertex& a, const ScreenVertex& b,
                                       const ScreenVertex& c, const ScreenVertex& provoking) {
    if (!backend_) {
        if (PrimitiveSink* sink = begin_sink()) sink->triangle(a, b, c, provoking);
        return;
    }
    for (const ScreenVertex* v : {&a, &b, &c}) {
        push(*v, Kind::Triangles);
        // The backend gets a plain vertex list with no provoking vertex, so a flat colour is
        // copied into all three corners.
        if (state_.flat) take_colour(ge_.batch.back(), provoking);
    }
}

// Splits the rectangle along the diagonal from a to b. For a = (0, 0) and b = (10, 20) the
// triangles are (0, 0), (10, 0), (10, 20) and (0, 0), (10, 20), (0, 20). Colour comes from b
// throughout.
std::array<ScreenVertex, 6> rectangle_triangles(const ScreenVertex& a, const ScreenVertex& b) {
    return {corner(b, a, a), corner(b, b, a), corner(b, b, b),
            corner(b, a, a), corner(b, b, b), corner(b, a, b)};
}

void PrimitiveAssembler::rectangle(const ScreenVertex& a, const ScreenVertex& b) {
    if (!visible(a) || !visible(b)) return;
    if (!backend_) {
        if (PrimitiveSink* sink = begin_sink()) sink->sprite(a, b);
        return;
    }
    // The two corners can come in any order, and swapping left and right reverses the winding, so
    // culling would drop some rectangles. It stays off for the rest of this draw.
    state_.cull_enable = false;
    for (const ScreenVertex& v : rectangle_triangles(a, b)) push(v, Kind::Triangles);
}

// Needed after the last primitive when a backend is attached. For a sink there is nothing left to
// do.
void PrimitiveAssembler::finish() {
    if (!backend_ || ge_.batch.empty()) return;
    const auto count = static_cast<uint32_t>(ge_.batch.size());
    switch (kind_) {
        case Kind::Points:
            backend_->draw_points(state_, ge_.batch.data(), count);
            break;
        case Kind::Lines:
            backend_->draw_lines(state_, ge_.batch.data(), count);
            break;
        case Kind::Triangles:
            backend_->draw_triangles(state_, ge_.batch.data(), count);
            break;
        case Kind::None:
            break;
    }
}

void assemble(PrimitiveAssembler& out, uint32_t type, const ScreenVertex* v, uint32_t n) {
    switch (type) {
        case 0:
            for (uint32_t i = 0; i < n; ++i) out.point(v[i]);
            break;
        case 1:
            // Vertices left over at the end are ignored. Writing i + 1 < n instead of i < n - 1
            // also keeps n = 0 from wrapping.
            for (uint32_t i = 0; i + 1 < n; i += 2) out.line(v[i], v[i + 1]);
            break;
        case 2:
            for (uint32_t i = 1; i < n; ++i) out.line(v[i - 1], v[i]);
            break;
        case 3:
            for (uint32_t i = 0; i + 2 < n; i += 3) out.triangle(v[i], v[i + 1], v[i + 2]);
            break;
        case 4:
            for (uint32_t i = 2; i < n; ++i) {
                // Every other strip triangle swaps its first two vertices to keep the winding: 0 1
                // 2 is followed by 2 1 3. The newest vertex stays last, where triangle() takes the
                // provoking vertex from.
                if (i % 2 == 0) {
                    out.triangle(v[i - 2], v[i - 1], v[i]);
                } else {
                    out.triangle(v[i - 1], v[i - 2], v[i]);
                }
            }
            break;
        case 5:
            for (uint32_t i = 2; i < n; ++i) out.triangle(v[0], v[i - 1], v[i]);
            break;
        case 6:
            for (uint32_t i = 0; i + 1 < n; i += 2) out.rectangle(v[i], v[i + 1]);
            break;
        default:
            break;
    }
}

}  // namespace psp
