#include "gpu/ge.h"

#include <algorithm>
#include <bit>

namespace psp {
namespace {

Ge* current_ge = nullptr;

constexpr Matrix43 kIdentity43{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
constexpr Matrix44 kIdentity44{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

uint32_t bits(uint32_t value, int first, int count) {
    return (value >> first) & ((1u << count) - 1);
}

}  // namespace

Ge::Ge() : world(kIdentity43), view(kIdentity43), projection(kIdentity44) {
    registers[0x50] = 1;  // Gouraud shading
    registers[0x55] = 0xFFFFFF;
    registers[0x56] = 0xFFFFFF;
    registers[0x58] = 255;
    registers[0x5D] = 255;
    registers[0xD5] = 0x043DDF;  // scissor end 479, 271
    morph_weights[0] = 1;
    current_ge = this;
}

Ge::~Ge() {
    if (current_ge == this) current_ge = nullptr;
}

Ge* ge_or_null() {
    return current_ge;
}

float register_float(uint32_t value) {
    return std::bit_cast<float>(value << 8);
}

DrawState Ge::build_draw_state(bool through, bool flat) const {
    const auto& r = registers;
    DrawState s;
    s.frame_buffer_address = (r[0x9C] & 0x1FFFF0) | 0x04000000;
    s.frame_buffer_width = r[0x9D] & 0x7FC;
    s.frame_buffer_format = r[0xD2] & 3;
    s.depth_buffer_address = (r[0x9E] & 0x1FFFF0) | 0x04000000;
    s.depth_buffer_width = r[0x9F] & 0x7FC;
    s.scissor_x1 = bits(r[0xD4], 0, 10);
    s.scissor_y1 = bits(r[0xD4], 10, 10);
    s.scissor_x2 = bits(r[0xD5], 0, 10);
    s.scissor_y2 = bits(r[0xD5], 10, 10);
    s.clear_mode = r[0xD3] & 1;
    s.clear_flags = r[0xD3] >> 8;
    s.through = through;
    s.flat = flat;
    s.cull_enable = r[0x1D] & 1;
    s.cull_face = r[0x9B] & 1;

    s.texture_enable = r[0x1E] & 1;
    s.texture_address = ((r[0xA8] & 0x0F0000) << 8) | (r[0xA0] & 0xFFFFF0);
    s.texture_buffer_width = (r[0xA8] & 0x7FF) != 0 ? r[0xA8] & 0x7FF : 1;
    s.texture_width = 1u << std::min<uint32_t>(r[0xB8] & 0xF, 9);
    s.texture_height = 1u << std::min<uint32_t>((r[0xB8] >> 8) & 0xF, 9);
    s.texture_format = r[0xC3] & 0xF;
    s.swizzled = r[0xC2] & 1;
    s.linear_magnification = bits(r[0xC6], 8, 1);
    s.clamp_u = r[0xC7] & 1;
    s.clamp_v = bits(r[0xC7], 8, 1);
    s.texture_function = r[0xC9] & 7;
    s.use_texture_alpha = bits(r[0xC9], 8, 1);
    s.colour_doubling = bits(r[0xC9], 16, 1);
    s.texture_environment_colour = r[0xCA];
    s.palette_format = r[0xC5];
    s.palette_load_counter = palette_load_counter;
    s.palette_data = palette.data();

    s.alpha_test_enable = r[0x22] & 1;
    s.alpha_function = r[0xDB] & 7;
    s.alpha_reference = bits(r[0xDB], 8, 8);
    s.alpha_mask = bits(r[0xDB], 16, 8);
    s.colour_test_enable = r[0x27] & 1;
    s.colour_function = r[0xD8] & 3;
    s.colour_reference = r[0xD9] & 0xFFFFFF;
    s.colour_mask = r[0xDA] & 0xFFFFFF;
    s.depth_test_enable = r[0x23] & 1;
    s.depth_function = r[0xDE] & 7;
    s.depth_writes_disabled = r[0xE7] & 1;
    s.stencil_test_enable = r[0x24] & 1;
    s.stencil_function = r[0xDC] & 7;
    s.stencil_reference = bits(r[0xDC], 8, 8);
    s.stencil_mask = bits(r[0xDC], 16, 8);
    s.stencil_fail = r[0xDD] & 7;
    s.stencil_depth_fail = bits(r[0xDD], 8, 3);
    s.stencil_pass = bits(r[0xDD], 16, 3);
    s.blend_enable = r[0x21] & 1;
    s.blend_source = r[0xDF] & 0xF;
    s.blend_destination = bits(r[0xDF], 4, 4);
    s.blend_equation = bits(r[0xDF], 8, 4);
    s.fixed_colour_a = r[0xE0];
    s.fixed_colour_b = r[0xE1];
    s.fog_enable = r[0x1F] & 1;
    s.fog_colour = r[0xCF] & 0xFFFFFF;
    s.colour_write_mask = r[0xE8] & 0xFFFFFF;
    s.alpha_write_mask = r[0xE9] & 0xFF;
    return s;
}

}  // namespace psp
