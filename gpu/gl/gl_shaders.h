#pragma once
// The GPU renderer's shader programs (GLSL 3.30, embedded) and their uniform locations.

#include <string>

namespace psp {

struct GlPrograms {
    unsigned scene = 0;
    int inv_half_rt = -1, uv_scale = -1;
    int flags = -1, tex_env = -1, fog_colour = -1, test_params = -1;

    // The full-screen triangle with the display filters, and its texture enlarger and copy.
    unsigned present = 0, upscale = 0, copy = 0;
    struct PictureUniforms {
        int uv_max = -1, texels = -1, pixels = -1, filter = -1, flip = -1, stencil_bit = -1;
    } present_uniforms, upscale_uniforms, copy_uniforms;

    // A render target's scale-averaged colours at one pixel a PSP pixel, for write-backs.
    unsigned resolve = 0;
    int resolve_scale = -1, resolve_flip = -1;
    // The same triangle writing one alpha value: the stencil's bits added into colour alpha.
    unsigned stencil_alpha = 0;
    int stencil_alpha_flip = -1, stencil_alpha_value = -1;

    ~GlPrograms();
};

// False with `error` set to the compiler's or linker's complaint.
bool build_programs(GlPrograms& programs, std::string& error);

}  // namespace psp
