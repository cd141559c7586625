/*
 * Draws points, lines, rectangles and triangles into the frame and depth buffers in guest memory.
 * Starting a draw fixes the raster state, and must come before its primitives. A primitive first
 * drops out if it can reach no pixel, then has the texture resolved, and after that builds
 * fragments in a span that the state's pipeline runs. The order matters, because resolving the
 * texture can change the shading stage and whether rows may run in parallel. Rectangles and
 * triangles go out row by row, possibly over several threads, while points and lines go pixel by
 * pixel through the shared span.
 */
#include "gpu/rasteriser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "cpu/guest_memory.h"
#include "gpu/raster_pixel.h"
#include "gpu/raster_texture.h"
#include "gpu/raster_triangle.h"

namespace psp {
namespace {

using raster::colour_channel;
using raster::depth_value;

// Beyond any coordinate the GE can express, and too long to step.
constexpr double kMaxLineSteps = 1 << 24;

// A position that is infinite or not a number has no pixel, and casting it to an integer would be
// undefined. Colour and depth are left to their own conversions.
bool finite(const ScreenVertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

// Both ends of the scissor are inclusive. The 64-bit parameters let a position be tested before it
// is narrowed to int.
bool in_scissor(const DrawState& d, int64_t x, int64_t y) {
    return x >= d.scissor_x1 && x <= d.scissor_x2 && y >= d.scissor_y1 && y <= d.scissor_y2;
}

// Takes u and v as they are, without the division by q that triangles need.
Fragment fragment_of(const ScreenVertex& v, bool fog) {
    Fragment f;
    f.z = depth_value(v.z);
    f.u = v.u;
    f.v = v.v;
    f.r = colour_channel(v.r);
    f.g = colour_channel(v.g);
    f.b = colour_channel(v.b);
    f.a = colour_channel(v.a);
    f.fog = fog ? v.fog : 1;
    return f;
}

// The part [t0, t1] of the segment from a to b (parameter 0 to 1) that can reach pixels of the
// scissor rectangle, with a pixel of margin so that rounding never loses one; false when none
// can.
bool clip_to_scissor(const DrawState& d, double xa, double ya, double dx, double dy, double& t0,
                     double& t1) {
    // Each axis narrows the same interval in turn. For x from -50 with a delta of 200 and a
    // scissor of 0 to 99, the limits -1 and 101 give t0 = 0.245 and t1 = 0.755.
    t0 = 0;
    t1 = 1;
    const auto clip = [&](double start, double delta, double low, double high) {
        // A segment parallel to the limits would divide by 0; it lies between them over its whole
        // length or not at all.
        if (delta == 0) return start >= low && start <= high;
        double ta = (low - start) / delta, tb = (high - start) / delta;
        // A segment running towards lower coordinates meets the high limit first.
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        return t0 <= t1;
    };
    // The upper limit adds 2 because the last pixel itself extends to scissor_x2 + 1, and the
    // margin comes on top.
    return clip(xa, dx, d.scissor_x1 - 1.0, d.scissor_x2 + 2.0) &&
           clip(ya, dy, d.scissor_y1 - 1.0, d.scissor_y2 + 2.0);
}

// The first and last pixel (inclusive) that a rectangle's two edges cover along one axis; last
// is below first when none.
void sprite_range(float a, float b, uint32_t scissor_low, uint32_t scissor_high, int& first,
                  int& last) {
    // A pixel counts when its centre is at or past the lower edge and before the upper one. Edges
    // 1.5 and 4.2 give pixels 1 to 3. An edge at 4.5 ends one rectangle at pixel 3 and starts its
    // neighbour at 4, so none is drawn twice.
    const double low = std::max<double>(scissor_low, std::ceil(double{std::min(a, b)} - 0.5));
    const double high = std::min<double>(scissor_high, std::ceil(double{std::max(a, b)} - 0.5) - 1);
    // Edges far beyond the scissor would not fit an int; no pixel is covered then anyway.
    if (low > high) {
        first = static_cast<int>(scissor_low);
        last = first - 1;
        return;
    }
    first = static_cast<int>(low);
    last = static_cast<int>(high);
}

// Each condition rules out a feature that needs work per pixel or a different pixel layout. The
// sampling stage is among them, so the texture must have been resolved before this is asked.
bool fast_fill_possible(const RasterState& s) {
    const DrawState& d = s.draw;
    return s.format == PixelFormat::Rgba8888 && !d.clear_mode && !s.sample &&
           !d.depth_test_enable && !d.stencil_test_enable && !d.fog_enable &&
           !d.colour_test_enable && !d.alpha_test_enable && s.packed_write_mask == 0;
}

// The rectangle fills that skip the per-pixel pipeline: an opaque colour, or the colour blended
// over the frame buffer by its alpha with one truncating division per channel. The stored alpha
// (the stencil) stays.
bool fast_fill_blends(const DrawState& d) {
    return d.blend_enable && d.blend_equation == 0 && d.blend_source == 2 &&
           d.blend_destination == 3;
}

// Each pixel as a whole 32-bit word, so that the compiler can fill several at a step.
void fast_fill_row(const RasterState& s, const Fragment& colour, int x0, int x1, int y) {
    // row_end can shorten the row; if it falls before x0 the loop does not run.
    const int end = s.row_end(y, x1);
    uint8_t* row = s.colour_at(x0, y);
    const auto fill = [&](auto pixel_of) {
        for (int x = x0; x <= end; ++x, row += 4) {
            uint32_t stored;
            std::memcpy(&stored, row, 4);
            // The top byte of the stored pixel is kept by OR, so pixel_of must return 0 there.
            const uint32_t out = pixel_of(stored) | (stored & 0xFF000000);
            std::memcpy(row, &out, 4);
        }
    };
    const uint32_t rgb = raster::rgb_of(colour.r, colour.g, colour.b);
    if (!s.draw.blend_enable) return fill([rgb](uint32_t) { return rgb; });
    const uint32_t a = static_cast<uint32_t>(colour.a);
    // The colour's share is the same for the whole row, so it is multiplied out once.
    const uint32_t source[3] = {static_cast<uint32_t>(colour.r) * a,
                                static_cast<uint32_t>(colour.g) * a,
                                static_cast<uint32_t>(colour.b) * a};
    fill([&](uint32_t stored) {
        uint32_t out = 0;
        for (int i = 0; i < 3; ++i) {
            const uint32_t old = stored >> (8 * i) & 0xFF;
            // Both products are summed before the one division. A channel of 200 at alpha 128 over
            // 100 gives (25600 + 12700) / 255 = 150; dividing each product separately would give
            // 100 + 49 = 149.
            out |= ((source[i] + old * (255 - a)) / 255) << (8 * i);
        }
        return out;
    });
}

// The end is exclusive, so ranges that merely touch do not overlap.
struct ByteRange {
    uint64_t start, end;
    bool overlaps(const ByteRange& o) const { return start < o.end && o.start < end; }
};

// Whether the rows of the draw's primitives may go to several threads: no two rows share
// frame-buffer or depth bytes, the two buffers are apart, and the texture is not read from
// bytes the draw writes.
bool rows_independent(const RasterState& s) {
    const DrawState& d = s.draw;
    // Counted from column and row 0, not from the scissor's start, so the ranges below may be
    // larger than what is drawn but not smaller.
    const uint64_t columns = d.scissor_x2 + 1, rows = d.scissor_y2 + 1;
    // When the buffer's width is less than the columns reached, the end of one row lies in the
    // same bytes as the start of the next.
    if (s.frame_buffer_width < columns || (s.uses_depth && s.depth_buffer_width < columns))
        return false;
    // Addresses are masked so that two that differ only in the dropped bits compare as the same
    // place.
    const uint64_t frame = d.frame_buffer_address & kAddressMask;
    const ByteRange colour{frame, frame + rows * s.frame_buffer_width * bytes_per_pixel(s.format)};
    const uint64_t depth_start = d.depth_buffer_address & kAddressMask;
    const ByteRange depth{depth_start, depth_start + rows * s.depth_buffer_width * 2};
    if (s.uses_depth && colour.overlaps(depth)) return false;
    if (!s.sample) return true;
    const uint64_t texture_start = d.texture_address & kAddressMask;
    const ByteRange texture{texture_start, texture_start + texture_read_extent(d)};
    return !texture.overlaps(colour) && !(s.uses_depth && texture.overlaps(depth));
}

// Bytes from `address` to the end of the guest memory region that holds it; 0 outside them.
uint64_t bytes_to_region_end(uint32_t address) {
    const uint32_t a = address & kAddressMask;
    for (const GuestRegion& r : {kScratchpad, kVideoMemory, kMainMemory}) {
        // The first comparison keeps the subtraction from wrapping below 0.
        if (a >= r.start && a - r.start < r.size) return uint64_t{r.start} + r.size - a;
    }
    return 0;
}

}  // namespace

SoftwareRasteriser::SoftwareRasteriser(unsigned threads, bool vector_stages) : workers_(threads) {
    // begin_draw leaves this setting alone, so it holds for all draws.
    state_.vector_stages = vector_stages;
}

unsigned SoftwareRasteriser::default_threads() {
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 here; 16
    // becomes 4.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// The row function may run on several threads at once, so it should write only its own row's
// pixels and the span it is given. When rows share bytes they run in ascending order instead,
// which makes the result well defined.
template <class Row>
void SoftwareRasteriser::for_rows(int first, int last, Row&& row) {
    if (rows_independent_)
        workers_.run(first, last, *span_, row);
    else
        for (int y = first; y <= last; ++y) row(y, *span_);
}

// Copies the draw's state and derives the rest from it. The format has to be set before the mask
// is packed, and the sampler cleared before the shading stage is chosen.
void SoftwareRasteriser::begin_draw(const DrawState& d) {
    RasterState& s = state_;
    s.draw = d;
    s.format = static_cast<PixelFormat>(d.frame_buffer_format & 3);
    s.frame_buffer_width = d.frame_buffer_width;
    s.depth_buffer_width = d.depth_buffer_width;
    const uint32_t mask = d.alpha_write_mask << 24 | d.colour_write_mask;
    // The mask is brought into the frame buffer's own pixel layout, so that it can be applied to
    // stored pixels directly.
    s.packed_write_mask = s.format == PixelFormat::Rgba8888 ? mask : pack_colour(s.format, mask);
    // In clear mode a clear flag decides whether depth is used, and the depth test setting is
    // ignored.
    s.uses_depth = d.clear_mode ? (d.clear_flags & 4) != 0 : d.depth_test_enable;
    s.texture = {};
    // The last draw's texture must not carry over. The stage chosen next is for untextured drawing
    // and is replaced once a texture is resolved.
    s.sample = nullptr;
    s.shade = raster::shade_stage(s);
    texture_pending_ = d.texture_enable && !d.clear_mode;
    rows_independent_ = rows_independent(s);
    if (!guest_base()) {
        s.frame_buffer_pixels = s.depth_buffer_pixels = 0;
        return;
    }
    s.frame_buffer = guest_pointer(d.frame_buffer_address);
    s.depth_buffer = guest_pointer(d.depth_buffer_address);
    // Counts the whole pixels between the buffer's start and the end of its memory region; an
    // address outside the regions gives 0.
    s.frame_buffer_pixels = static_cast<int64_t>(bytes_to_region_end(d.frame_buffer_address) /
                                                 bytes_per_pixel(s.format));
    s.depth_buffer_pixels = static_cast<int64_t>(bytes_to_region_end(d.depth_buffer_address) / 2);
}

void SoftwareRasteriser::prepare_texture() {
    if (!texture_pending_) return;
    // Cleared before the work, so a texture that cannot be resolved is not tried again for each
    // primitive of the draw.
    texture_pending_ = false;
    const DrawState& d = state_.draw;
    const uint32_t entry_format = d.palette_format & 3;
    // The converted palette is reused across draws while the buffer, load counter and entry format
    // match. The counter is needed because the same buffer can be loaded with new entries.
    if (d.palette_data &&
        (d.palette_data != palette_source_ || d.palette_load_counter != palette_counter_ ||
         entry_format != palette_entry_format_)) {
        convert_palette(d.palette_data, d.palette_format, palette_);
        palette_source_ = d.palette_data;
        palette_counter_ = d.palette_load_counter;
        palette_entry_format_ = entry_format;
    }
    TextureView view = make_texture_view(d, palette_);
    if (!view.present) return;  // outside guest memory: drawn untextured
    state_.texture = view;
    // Passes the stored view, not the local one, which ends with this function.
    state_.sample =
        raster::sample_stage(state_.texture, d.linear_magnification, state_.vector_stages);
    // Both were worked out without a texture. Sampling needs another stage, and a texture that
    // overlaps the buffers being written forces the rows back into order.
    state_.shade = raster::shade_stage(state_);
    rows_independent_ = rows_independent(state_);
}

void SoftwareRasteriser::draw_fragment(int x, int y, const Fragment& f) {
    // An end before x means that this pixel cannot be drawn in its row.
    if (state_.row_end(y, x) < x) return;
    Span& span = *span_;
    span.x = x;
    span.y = y;
    span.count = 1;
    span.fragments[0] = f;
    state_.run(span);
}

void SoftwareRasteriser::point(const ScreenVertex& v) {
    if (!finite(v)) return;
    const DrawState& d = state_.draw;
    const double x = std::floor(v.x), y = std::floor(v.y);
    // Tested as doubles, so the casts to int below see only values inside the scissor.
    if (!(x >= d.scissor_x1 && x <= d.scissor_x2 && y >= d.scissor_y1 && y <= d.scissor_y2)) return;
    prepare_texture();
    draw_fragment(static_cast<int>(x), static_cast<int>(y), fragment_of(v, d.fog_enable));
}

void SoftwareRasteriser::line(const ScreenVertex& a, const ScreenVertex& b) {
    if (!finite(a) || !finite(b)) return;
    const DrawState& d = state_.draw;
    const double dx = double{b.x} - a.x, dy = double{b.y} - a.y;
    const double steps = std::ceil(std::max(std::abs(dx), std::abs(dy)));
    // At least one step, so a line of length 0 still draws a pixel and n is safe to divide by.
    const double n = steps < 2 ? 1 : steps;
    double t0, t1;
    if (n > kMaxLineSteps || !clip_to_scissor(d, a.x, a.y, dx, dy, t0, t1)) return;
    prepare_texture();
    // The clipped part is widened to whole steps, and the last step is n - 1, which leaves out the
    // pixel at b. From (0, 0) to (4, 2) the steps 0 to 3 draw (0, 0), (1, 0), (2, 1) and (3, 1),
    // so a line that continues from b does not draw it twice.
    const double first = std::max(0.0, std::floor(t0 * n));
    const double last = std::min(n - 1, std::ceil(t1 * n));
    for (double i = first; i <= last; ++i) {
        // i·d / n rather than (i / n)·d: exact whenever a step is a whole pixel.
        const double x = std::floor(a.x + i * dx / n), y = std::floor(a.y + i * dy / n);
        // Drops the steps that the clipping margin let through.
        if (!in_scissor(d, static_cast<int64_t>(x), static_cast<int64_t>(y))) continue;
        const float ff = static_cast<float>(i / n);
        const auto mix = [ff](float from, float to) { return (to - from) * ff + from; };
        Fragment frag;
        frag.r = colour_channel(mix(a.r, b.r));
        frag.g = colour_channel(mix(a.g, b.g));
        frag.b = colour_channel(mix(a.b, b.b));
        frag.a = colour_channel(mix(a.a, b.a));
        frag.z = depth_value(mix(a.z, b.z));
        frag.u = mix(a.u, b.u);
        frag.v = mix(a.v, b.v);
        frag.fog = d.fog_enable ? mix(a.fog, b.fog) : 1;
        draw_fragment(static_cast<int>(x), static_cast<int>(y), frag);
    }
}

void SoftwareRasteriser::sprite(const ScreenVertex& a, const ScreenVertex& b) {
    if (!finite(a) || !finite(b)) return;
    const DrawState& d = state_.draw;
    int x0, x1, y0, y1;
    sprite_range(a.x, b.x, d.scissor_x1, d.scissor_x2, x0, x1);
    sprite_range(a.y, b.y, d.scissor_y1, d.scissor_y2, y0, y1);
    if (x0 > x1 || y0 > y1) return;
    prepare_texture();
    // The whole rectangle takes its colour, depth and fog from the second corner; only u and v
    // vary.
    const Fragment f = fragment_of(b, true);
    if (fast_fill_possible(state_) && (!d.blend_enable || fast_fill_blends(d))) {
        for_rows(y0, y1, [&](int y, Span&) { fast_fill_row(state_, f, x0, x1, y); });
        return;
    }
    // The slopes keep their sign, so swapped corners mirror the texture. With u = 0 at x = 10 and
    // u = 8 at x = 2 the slope is -1, and pixel 2, centred at 2.5, gets u = 7.5.
    const float du = b.x != a.x ? (b.u - a.u) / (b.x - a.x) : 0;
    const float dv = b.y != a.y ? (b.v - a.v) / (b.y - a.y) : 0;
    for_rows(y0, y1, [&](int y, Span& span) {
        const int end = state_.row_end(y, x1);
        if (end < x0) return;
        span.x = x0;
        span.y = y;
        span.count = end - x0 + 1;
        Fragment row = f;
        row.v = (static_cast<float>(y) + 0.5f - a.y) * dv + a.v;
        for (int i = 0; i < span.count; ++i) {
            // Worked out afresh from the column instead of added up, so rounding errors do not
            // build up along the row.
            row.u = (static_cast<float>(x0 + i) + 0.5f - a.x) * du + a.u;
            span.fragments[static_cast<size_t>(i)] = row;
        }
        state_.run(span);
    });
}

void SoftwareRasteriser::triangle(const ScreenVertex& v0, const ScreenVertex& v1,
                                  const ScreenVertex& v2, const ScreenVertex& provoking) {
    const DrawState& d = state_.draw;
    const double area = (double{v1.x} - v0.x) * (double{v2.y} - v0.y) -
                        (double{v1.y} - v0.y) * (double{v2.x} - v0.x);
    // Drops triangles without area. An infinite or undefined coordinate also makes the area
    // non-finite, so the corners need no check of their own.
    if (area == 0 || !std::isfinite(area)) return;
    // The sign of the area gives the winding. Through mode ignores culling and draws both
    // windings.
    if (!d.through && d.cull_enable && (d.cull_face == 1 ? area < 0 : area > 0)) return;
    prepare_texture();
    // Swapping two corners flips the sign of the area, which matches the absolute value passed to
    // set_up. The provoking vertex is passed separately, so the swap does not change the flat
    // colour.
    const raster::TriangleCorners corners{&v0, area > 0 ? &v1 : &v2, area > 0 ? &v2 : &v1};
    raster::TriangleRows rows;
    if (rows.set_up(state_, corners, provoking, std::abs(area)))
        for_rows(rows.first_row, rows.last_row, rows);
}

}  // namespace psp
