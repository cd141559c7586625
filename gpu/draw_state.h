#pragma once
// What one draw hands to the rasteriser or a backend: the register snapshot of the draw and its
// transformed vertices.

#include <cstdint>

namespace psp {

// The GE's comparison functions (alpha, stencil and depth tests; the colour test uses 0-3).
enum class CompareFunction : uint32_t {
    Never = 0,
    Always = 1,
    Equal = 2,
    NotEqual = 3,
    Less = 4,
    LessEqual = 5,
    Greater = 6,
    GreaterEqual = 7,
};

// The registers of one draw, decoded. Colours hold red in bits 0-7, green 8-15, blue 16-23.
struct DrawState {
    uint32_t frame_buffer_address = 0;
    uint32_t frame_buffer_width = 0;
    uint32_t frame_buffer_format = 0;  // PixelFormat
    uint32_t depth_buffer_address = 0;
    uint32_t depth_buffer_width = 0;
    uint32_t scissor_x1 = 0, scissor_y1 = 0, scissor_x2 = 0, scissor_y2 = 0;  // inclusive
    bool clear_mode = false;
    uint32_t clear_flags = 0;  // bit 0 colour, bit 1 alpha and stencil, bit 2 depth
    bool through = false;
    bool flat = false;
    bool cull_enable = false;
    uint32_t cull_face = 0;

    bool texture_enable = false;
    uint32_t texture_address = 0;
    uint32_t texture_buffer_width = 1;
    uint32_t texture_width = 1, texture_height = 1;
    uint32_t texture_format = 0;
    bool swizzled = false;
    bool linear_magnification = false;
    bool clamp_u = false, clamp_v = false;
    uint32_t texture_function = 0;
    bool use_texture_alpha = false;
    bool colour_doubling = false;
    uint32_t texture_environment_colour = 0;
    uint32_t palette_format = 0;  // the raw palette format word
    uint32_t palette_load_counter = 0;
    const uint8_t* palette_data = nullptr;  // 1024 bytes owned by the Ge

    bool alpha_test_enable = false;
    uint32_t alpha_function = 0, alpha_reference = 0, alpha_mask = 0;
    bool colour_test_enable = false;
    uint32_t colour_function = 0, colour_reference = 0, colour_mask = 0;
    bool depth_test_enable = false;
    uint32_t depth_function = 0;
    bool depth_writes_disabled = false;
    bool stencil_test_enable = false;
    uint32_t stencil_function = 0, stencil_reference = 0, stencil_mask = 0;
    uint32_t stencil_fail = 0, stencil_depth_fail = 0, stencil_pass = 0;
    bool blend_enable = false;
    uint32_t blend_source = 0, blend_destination = 0, blend_equation = 0;
    uint32_t fixed_colour_a = 0, fixed_colour_b = 0;
    bool fog_enable = false;
    uint32_t fog_colour = 0;
    uint32_t colour_write_mask = 0;  // 1 bits keep the old value
    uint32_t alpha_write_mask = 0;

    bool operator==(const DrawState&) const = default;
};

// One transformed vertex. The first 11 floats are what a backend receives (44 bytes).
struct ScreenVertex {
    float x = 0, y = 0, z = 0;  // screen pixels; depth 0 to 65535
    float q = 1;                // 1/w; 1 in through mode; -1 behind the eye
    float u = 0, v = 0;         // texels
    float r = 0, g = 0, b = 0, a = 0;  // 0 to 255
    float fog = 1;                     // 1 = no fog
    float clip_x = 0, clip_y = 0, clip_z = 0, clip_w = 1;
};
static_assert(sizeof(ScreenVertex) == 15 * sizeof(float));
inline constexpr uint32_t kBackendVertexBytes = 44;

}  // namespace psp
