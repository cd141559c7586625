#pragma once
// The scene that the software and GPU renderer benchmarks share, so their figures compare: a
// 480 x 272 frame covered by four layers of a 16 x 8 grid of textured, bilinear-filtered,
// alpha-blended, depth-tested triangles, the right of the screen twice as far away as the left.

#include <cstdint>

#include "gpu/draw_state.h"

namespace bench {

inline constexpr uint32_t kFrame = 0x04000000;
inline constexpr uint32_t kDepth = 0x04110000;
inline constexpr uint32_t kTexture = 0x08800000;  // 128 x 128 texels
inline constexpr int kLayers = 4, kColumns = 16, kRows = 8;

// A layer's draw state for a texture of `format` at kTexture.
inline psp::DrawState grid_state(uint32_t format) {
    psp::DrawState s;
    s.frame_buffer_address = kFrame;
    s.frame_buffer_width = 512;
    s.frame_buffer_format = 3;
    s.depth_buffer_address = kDepth;
    s.depth_buffer_width = 512;
    s.scissor_x2 = 479;
    s.scissor_y2 = 271;
    s.texture_enable = true;
    s.texture_address = kTexture;
    s.texture_buffer_width = 128;
    s.texture_width = s.texture_height = 128;
    s.texture_format = format;
    s.linear_magnification = true;
    s.use_texture_alpha = true;
    s.blend_enable = true;
    s.blend_source = 2;
    s.blend_destination = 3;
    s.depth_test_enable = true;
    s.depth_function = 7;  // each layer is nearer than the last, and the frame repeats
    return s;
}

inline psp::ScreenVertex grid_vertex(int layer, int column, int row) {
    psp::ScreenVertex v;
    v.x = static_cast<float>(column * 480 / kColumns);
    v.y = static_cast<float>(row * 272 / kRows);
    v.z = static_cast<float>(10000 + layer * 10000);
    v.q = 1 / (1 + v.x / 480);
    v.u = v.x * 0.6f + static_cast<float>(layer * 17);
    v.v = v.y * 0.6f;
    v.r = static_cast<float>(255 - column * 8);
    v.g = static_cast<float>(128 + row * 8);
    v.b = static_cast<float>(64 * layer);
    v.a = 160;
    return v;
}

}  // namespace bench
