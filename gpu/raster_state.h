#pragma once
// The software rasteriser's state for one draw: the draw's registers plus what set-up derives
// from them once (host pointers, the packed write mask, how much of each buffer lies in guest
// memory, the draw's texture).

#include <algorithm>
#include <array>
#include <cstdint>

#include "gpu/display.h"
#include "gpu/draw_state.h"
#include "gpu/texture_decoder.h"

namespace psp {

// What the per-pixel pipeline takes: depth, texel coordinates, colour and fog.
struct Fragment {
    uint32_t z = 0;  // 0 to 65535
    float u = 0, v = 0;
    int r = 0, g = 0, b = 0, a = 0;  // 0 to 255
    float fog = 1;
};

// Scissor coordinates have 10 bits, so no row holds more pixels.
inline constexpr int kMaxSpan = 1024;
// The vector stages work on blocks of this many pixels; the last block of a span may reach past
// its end in the span's arrays (never in guest memory).
inline constexpr int kBlock = 4;

// Consecutive pixels x … x + count - 1 of row y, all inside guest memory, with their fragments
// and (for textured draws) the texel each one samples.
struct Span {
    int x = 0, y = 0, count = 0;
    std::array<Fragment, kMaxSpan + kBlock - 1> fragments;
    std::array<uint32_t, kMaxSpan + kBlock - 1> texels;
};

struct RasterState;
using SpanStage = void (*)(const RasterState& state, Span& span);

struct RasterState {
    DrawState draw;
    PixelFormat format = PixelFormat::Rgb565;
    uint8_t* frame_buffer = nullptr;
    uint8_t* depth_buffer = nullptr;
    // (alpha write mask << 24) | colour write mask, packed like a pixel for 16-bit formats;
    // 1 bits keep the stored bits.
    uint32_t packed_write_mask = 0;
    // Pixels from the start of each buffer that lie inside guest memory; nothing beyond is
    // read or written.
    int64_t frame_buffer_pixels = 0;
    int64_t depth_buffer_pixels = 0;
    // Whether fragments read or write the depth buffer.
    bool uses_depth = false;
    // Whether the stages may work on several pixels at a step where the processor allows it;
    // when false every pixel takes the scalar stages, which the others are checked against.
    bool vector_stages = true;
    TextureView texture;  // present only when the draw samples it
    // The stages chosen for the draw: texel fetch (null for untextured draws), and the rest of
    // the pipeline specialised for the frame-buffer format.
    SpanStage sample = nullptr;
    SpanStage shade = nullptr;
    uint32_t frame_buffer_width = 0, depth_buffer_width = 0;

    // The last column of row y, at most `x_end`, whose pixels lie inside guest memory in every
    // buffer the draw touches; below `x_start` when none does.
    int row_end(int y, int x_end) const {
        int64_t last = frame_buffer_pixels - 1 - int64_t{y} * frame_buffer_width;
        if (uses_depth)
            last = std::min(last, depth_buffer_pixels - 1 - int64_t{y} * depth_buffer_width);
        return static_cast<int>(std::clamp<int64_t>(last, -1, x_end));
    }
    // Runs the draw's stages over a span.
    void run(Span& span) const {
        if (sample) sample(*this, span);
        shade(*this, span);
    }
    uint8_t* colour_at(int x, int y) const {
        return frame_buffer +
               (static_cast<size_t>(y) * frame_buffer_width + x) * bytes_per_pixel(format);
    }
    uint8_t* depth_at(int x, int y) const {
        return depth_buffer + (static_cast<size_t>(y) * depth_buffer_width + x) * 2;
    }
};

}  // namespace psp
