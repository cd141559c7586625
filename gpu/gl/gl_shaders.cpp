#include "gpu/gl/gl_shaders.h"

#include <epoxy/gl.h>

#include "gpu/gl/gl_context.h"

namespace psp {
namespace {

// Screen x, y in PSP pixels (row 0 at the bottom of the framebuffer object, which keeps PSP row
// 0 as row 0), depth 0-65535 clamped rather than clipped. Texture coordinates follow the
// perspective; colour and fog run straight across the screen, as in the software rasteriser.
const char* const kSceneVertex = R"(#version 330 core
layout(location = 0) in vec3 a_position;
layout(location = 1) in float a_q;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_colour;
layout(location = 4) in float a_fog;
uniform vec2 inv_half_rt;
uniform vec2 uv_scale;
out vec2 v_uv;
noperspective out vec4 v_colour;
noperspective out float v_fog;
void main() {
    float w = a_q > 0.000001 ? 1.0 / a_q : 1.0;
    gl_Position = vec4((a_position.x * inv_half_rt.x - 1.0) * w,
                       (a_position.y * inv_half_rt.y - 1.0) * w,
                       (2.0 * clamp(a_position.z / 65535.0, 0.0, 1.0) - 1.0) * w, w);
    v_uv = a_uv * uv_scale;
    v_colour = a_colour;
    v_fog = a_fog;
}
)";

// flags: x clear mode; in clear mode y is the stencil bit of a bit pass (0 outside them) and z
// the frame buffer format; otherwise y textured; z texture function (bits 0-2), texture alpha
// (3), colour doubling (4); w fog (0), alpha test (1), its function (2-4), colour test (5), its
// function (6-7), doubled alpha for the doubling blend factors (8).
const char* const kSceneFragment = R"(#version 330 core
in vec2 v_uv;
noperspective in vec4 v_colour;
noperspective in float v_fog;
uniform sampler2D tex;
uniform uvec4 flags;
uniform vec4 tex_env;
uniform vec4 fog_colour;
uniform uvec4 test_params;
out vec4 out_colour;

bool passes(uint function, uint value, uint reference) {
    switch (function) {
        case 0u: return false;
        case 1u: return true;
        case 2u: return value == reference;
        case 3u: return value != reference;
        case 4u: return value < reference;
        case 5u: return value <= reference;
        case 6u: return value > reference;
        default: return value >= reference;
    }
}

// The stencil that a frame buffer of `format` keeps of alpha `a` (its alpha bits as they read
// back; 565 has none and reads all ones).
uint stored_stencil(float a, uint format) {
    uint value = uint(round(clamp(a, 0.0, 1.0) * 255.0));
    if (format == 0u) return 255u;
    if (format == 1u) return value >= 128u ? 255u : 0u;
    if (format == 2u) return (value >> 4) * 17u;
    return value;
}

void main() {
    vec4 c = v_colour;
    if (flags.x != 0u) {
        // A stencil bit pass keeps the pixels whose stored stencil has bit flags.y set.
        uint stencil = stored_stencil(c.a, flags.z);
        if (flags.y != 0u && (stencil & flags.y) == 0u) discard;
        // Alpha as the frame buffer keeps it, equal to the stencil written beside it.
        out_colour = vec4(clamp(c.rgb, 0.0, 1.0), float(stencil) / 255.0);
        return;
    }
    if (flags.y != 0u) {
        vec4 t = texture(tex, v_uv);
        uint function = flags.z & 7u;
        bool alpha = (flags.z & 8u) != 0u;
        if (function == 0u) {
            c.rgb *= t.rgb;
            if (alpha) c.a *= t.a;
        } else if (function == 1u) {
            c.rgb = alpha ? mix(c.rgb, t.rgb, t.a) : t.rgb;
        } else if (function == 2u) {
            c.rgb = mix(c.rgb, tex_env.rgb, t.rgb);
            if (alpha) c.a *= t.a;
        } else if (function == 3u) {
            c.rgb = t.rgb;
            if (alpha) c.a = t.a;
        } else {
            c.rgb = clamp(c.rgb + t.rgb, 0.0, 1.0);
            if (alpha) c.a *= t.a;
        }
        if ((flags.z & 16u) != 0u) c.rgb = clamp(2.0 * c.rgb, 0.0, 1.0);
    }
    if ((flags.w & 1u) != 0u) c.rgb = mix(fog_colour.rgb, c.rgb, clamp(v_fog, 0.0, 1.0));
    if ((flags.w & 32u) != 0u) {
        uvec3 b = uvec3(round(clamp(c.rgb, 0.0, 1.0) * 255.0));
        uint stored = b.r | (b.g << 8) | (b.b << 16);
        bool same = (stored & test_params.w) == (test_params.z & test_params.w);
        uint function = (flags.w >> 6) & 3u;
        if (function == 0u || (function == 2u && !same) || (function == 3u && same)) discard;
    }
    if ((flags.w & 2u) != 0u) {
        uint a = uint(round(clamp(c.a, 0.0, 1.0) * 255.0)) & test_params.y;
        if (!passes((flags.w >> 2) & 7u, a, test_params.x & test_params.y)) discard;
    }
    if ((flags.w & 256u) != 0u) c.a = clamp(2.0 * c.a, 0.0, 1.0);
    out_colour = clamp(c, 0.0, 1.0);
}
)";

// One triangle over the viewport from the vertex index alone. flip 1 puts texture row 0 at the
// top (the window), -1 at the bottom (framebuffer objects, whose row 0 is PSP row 0).
const char* const kPictureVertex = R"(#version 330 core
uniform vec2 uv_max;
uniform float flip;
out vec2 v_uv;
void main() {
    vec2 uv = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(2.0 * uv.x - 1.0, flip * (1.0 - 2.0 * uv.y), 0.0, 1.0);
    v_uv = uv * uv_max;
}
)";

const char* const kPresentFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D tex;
uniform vec2 uv_max;
uniform vec2 texels;
uniform vec2 pixels;
uniform vec2 display_filter;
out vec4 out_colour;

// soft 1 is plain bilinear filtering; smaller values keep texels flat and blend only a strip of
// width soft between neighbours.
vec3 fetch(vec2 t, vec2 soft) {
    vec2 base = floor(t) + 0.5;
    vec2 d = t - base;
    vec2 u = base + sign(d) * max(abs(d) - (0.5 - soft / 2.0), 0.0) / soft;
    return texture(tex, clamp(u, vec2(0.5), texels - 0.5) / texels * uv_max).rgb;
}

void main() {
    vec2 uv = v_uv / uv_max;
    vec2 t = uv * texels;
    int mode = int(display_filter.x);
    vec3 c;
    if (mode == 1 || mode == 2) {
        c = fetch(t, clamp(texels / pixels, 0.0, 1.0));
    } else if (mode == 3) {
        vec3 s = fetch(t, vec2(1.0));
        float strength = clamp(pixels.y / 272.0 - 1.0, 0.0, 1.0);
        float row = fract(uv.y * 272.0 - 136.0 / pixels.y) - 0.5;
        vec3 light = s * s;
        vec3 beam = exp(-row * row * mix(vec3(14.0), vec3(5.0), light));
        int stripe = int(gl_FragCoord.x) % 3;
        vec3 mask = stripe == 0 ? vec3(1.12, 0.82, 0.82)
                  : stripe == 1 ? vec3(0.82, 1.12, 0.82) : vec3(0.82, 0.82, 1.12);
        c = clamp(sqrt(light * mix(vec3(1.0), beam * 1.6 * mask, strength)), 0.0, 1.0);
    } else {
        c = fetch(t, vec2(1.0));
    }
    out_colour = vec4(c, 1.0);
}
)";

// Enlarges a game texture: bicubic on premultiplied colours, kept inside the range of the
// nearest texels' neighbourhoods so edges stay sharp without ringing.
const char* const kUpscaleFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D tex;
uniform vec2 texels;
out vec4 out_colour;

vec4 texel(ivec2 p) {
    ivec2 size = ivec2(texels);
    vec4 c = texelFetch(tex, clamp(p, ivec2(0), size - 1), 0);
    return vec4(c.rgb * c.a, c.a);
}

vec4 weights(float f) {
    return vec4(f * (-0.5 + f * (1.0 - 0.5 * f)), 1.0 + f * f * (1.5 * f - 2.5),
                f * (0.5 + f * (2.0 - 1.5 * f)), f * f * (0.5 * f - 0.5));
}

void main() {
    vec2 t = v_uv * texels - 0.5;
    vec2 base = floor(t);
    vec2 f = t - base;
    ivec2 b = ivec2(base);
    vec4 wx = weights(f.x), wy = weights(f.y);
    vec4 block[16];
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            vec4 c = texel(b + ivec2(i - 1, j - 1));
            block[j * 4 + i] = c;
            sum += c * wx[i] * wy[j];
        }
    }
    vec4 lows[4], highs[4];
    for (int n = 0; n < 4; ++n) {
        int ci = 1 + (n & 1), cj = 1 + (n >> 1);
        vec4 lo = vec4(1e9), hi = vec4(-1e9);
        for (int j = -1; j <= 1; ++j) {
            for (int i = -1; i <= 1; ++i) {
                vec4 c = block[(cj + j) * 4 + ci + i];
                lo = min(lo, c);
                hi = max(hi, c);
            }
        }
        lows[n] = lo;
        highs[n] = hi;
    }
    vec4 lo = mix(mix(lows[0], lows[1], f.x), mix(lows[2], lows[3], f.x), f.y);
    vec4 hi = mix(mix(highs[0], highs[1], f.x), mix(highs[2], highs[3], f.x), f.y);
    vec4 range = hi - lo;
    vec4 v = clamp((sum - lo) / max(range, vec4(0.0001)), 0.0, 1.0);
    vec4 tight = clamp((v - 0.5) * 2.5 + 0.5, 0.0, 1.0);
    tight = tight * tight * (3.0 - 2.0 * tight);
    vec4 c = lo + range * mix(v, tight, smoothstep(0.25, 0.7, range));
    if (c.a > 0.002) {
        out_colour = vec4(clamp(c.rgb / c.a, 0.0, 1.0), c.a);
    } else {
        ivec2 nearest = ivec2(floor(v_uv * texels));
        vec4 n = texelFetch(tex, clamp(nearest, ivec2(0), ivec2(texels) - 1), 0);
        out_colour = vec4(clamp(n.rgb, 0.0, 1.0), 0.0);
    }
}
)";

// The colours of PSP pixels, each the rounded average of its scale x scale device pixels (alpha:
// the top-left one's), into a 512x512 picture at one pixel a PSP pixel: what a write-back
// stores, worked out on the GPU so that only one pixel of each block has to be read back.
const char* const kResolveFragment = R"(#version 330 core
uniform sampler2D tex;
uniform int scale;
out vec4 out_colour;
void main() {
    ivec2 first = ivec2(gl_FragCoord.xy) * scale;
    uvec3 sum = uvec3(0u);
    for (int dy = 0; dy < scale; ++dy) {
        for (int dx = 0; dx < scale; ++dx) {
            sum += uvec3(round(texelFetch(tex, first + ivec2(dx, dy), 0).rgb * 255.0));
        }
    }
    uint n = uint(scale * scale);
    out_colour = vec4(vec3((sum + n / 2u) / n) / 255.0, texelFetch(tex, first, 0).a);
}
)";

// With stencil_bit set, a stencil pass: only the texels whose alpha has that bit are kept.
const char* const kCopyFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D tex;
uniform uint stencil_bit;
out vec4 out_colour;
void main() {
    vec4 c = texture(tex, v_uv);
    if (stencil_bit != 0u && (uint(round(c.a * 255.0)) & stencil_bit) == 0u) discard;
    out_colour = c;
}
)";

const char* const kStencilAlphaFragment = R"(#version 330 core
uniform float alpha;
out vec4 out_colour;
void main() {
    out_colour = vec4(0.0, 0.0, 0.0, alpha);
}
)";

GlPrograms::PictureUniforms picture_uniforms(unsigned program) {
    GlPrograms::PictureUniforms u;
    u.uv_max = glGetUniformLocation(program, "uv_max");
    u.texels = glGetUniformLocation(program, "texels");
    u.pixels = glGetUniformLocation(program, "pixels");
    u.filter = glGetUniformLocation(program, "display_filter");
    u.flip = glGetUniformLocation(program, "flip");
    u.stencil_bit = glGetUniformLocation(program, "stencil_bit");
    return u;
}

}  // namespace

GlPrograms::~GlPrograms() {
    for (const unsigned program : {scene, present, upscale, copy, resolve, stencil_alpha}) {
        if (program) glDeleteProgram(program);
    }
}

bool build_programs(GlPrograms& p, std::string& error) {
    p.scene = compile_program(kSceneVertex, kSceneFragment, error);
    if (!p.scene) return false;
    p.inv_half_rt = glGetUniformLocation(p.scene, "inv_half_rt");
    p.uv_scale = glGetUniformLocation(p.scene, "uv_scale");
    p.flags = glGetUniformLocation(p.scene, "flags");
    p.tex_env = glGetUniformLocation(p.scene, "tex_env");
    p.fog_colour = glGetUniformLocation(p.scene, "fog_colour");
    p.test_params = glGetUniformLocation(p.scene, "test_params");
    p.present = compile_program(kPictureVertex, kPresentFragment, error);
    if (!p.present) return false;
    p.upscale = compile_program(kPictureVertex, kUpscaleFragment, error);
    if (!p.upscale) return false;
    p.copy = compile_program(kPictureVertex, kCopyFragment, error);
    if (!p.copy) return false;
    p.resolve = compile_program(kPictureVertex, kResolveFragment, error);
    if (!p.resolve) return false;
    p.resolve_scale = glGetUniformLocation(p.resolve, "scale");
    p.resolve_flip = glGetUniformLocation(p.resolve, "flip");
    p.stencil_alpha = compile_program(kPictureVertex, kStencilAlphaFragment, error);
    if (!p.stencil_alpha) return false;
    p.stencil_alpha_flip = glGetUniformLocation(p.stencil_alpha, "flip");
    p.stencil_alpha_value = glGetUniformLocation(p.stencil_alpha, "alpha");
    p.present_uniforms = picture_uniforms(p.present);
    p.upscale_uniforms = picture_uniforms(p.upscale);
    p.copy_uniforms = picture_uniforms(p.copy);
    return true;
}

}  // namespace psp
