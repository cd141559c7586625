/*
 * Turns decoded vertices into lit screen vertices, with the work for a whole draw kept apart from
 * the work for each vertex. transform_setup reads the registers and matrices once, joins world,
 * view and projection into one matrix and gathers the lights. transform_vertex then works from
 * that setup alone, so a setup is stale as soon as a register or matrix it was built from changes.
 * A vertex outside through mode gets its normal, lighting, clip position, fog and texture
 * coordinates in turn, and is projected only if its clip w is large enough. Vectors are rows
 * multiplied from the left throughout, so the matrix applied first stands first in a product.
 */
#include "gpu/vertex_transform.h"

#include <algorithm>
#include <cmath>

namespace psp {
namespace {

// Lengths and divisors not above this count as zero, and the division is left out.
constexpr float kTiny = 0.000001f;

using Vec3 = std::array<float, 3>;

// NaN becomes `low`, so nothing downstream converts a NaN to an integer.
float clamp_nan_safe(float v, float low, float high) {
    // The order of the comparisons matters: NaN > low is false, so NaN falls to `low`. std::clamp
    // would hand the NaN back.
    return v > low ? (v < high ? v : high) : low;
}

float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Scaled to unit length unless it is (nearly) zero.
Vec3 normalised(const Vec3& v) {
    const float length = std::sqrt(dot(v, v));
    // Written as a negation so that a NaN length also returns the vector unchanged.
    if (!(length > kTiny)) return v;
    const float inverse = 1.0f / length;
    return {v[0] * inverse, v[1] * inverse, v[2] * inverse};
}

// Applies the three upper rows only and leaves out the translation in m[9] to m[11], as a normal
// has a direction but no place.
Vec3 transform_direction(const Matrix43& m, const Vec3& v) {
    return {v[0] * m[0] + v[1] * m[3] + v[2] * m[6], v[0] * m[1] + v[1] * m[4] + v[2] * m[7],
            v[0] * m[2] + v[1] * m[5] + v[2] * m[8]};
}

Vec3 transform_point(const Matrix43& m, const Vec3& v) {
    const Vec3 l = transform_direction(m, v);
    return {l[0] + m[9], l[1] + m[10], l[2] + m[11]};
}

// A 4-rows-of-3 matrix as 4 by 4 with the fourth column (0, 0, 0, 1).
Matrix44 extended(const Matrix43& m) {
    return {m[0], m[1], m[2], 0, m[3], m[4], m[5], 0, m[6], m[7], m[8], 0, m[9], m[10], m[11], 1};
}

// Applying the result equals applying `a` and then `b`.
Matrix44 multiply(const Matrix44& a, const Matrix44& b) {
    Matrix44 r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = sum;
        }
    }
    return r;
}

// Red, green and blue bytes, times `scale`.
Vec3 colour_of(uint32_t value, float scale) {
    return {static_cast<float>(value & 0xFF) * scale,
            static_cast<float>((value >> 8) & 0xFF) * scale,
            static_cast<float>((value >> 16) & 0xFF) * scale};
}

// Light colours are fractions; material colours stay 0 to 255, so lit colours come out in
// bytes without scaling each vertex colour.
constexpr float kFraction = 1.0f / 255;

Vec3 register_vector(const Ge& ge, uint32_t first) {
    return {register_float(ge.registers[first]), register_float(ge.registers[first + 1]),
            register_float(ge.registers[first + 2])};
}

// The type takes one register per light, the other values three, so light 2 has its type in 0x61
// and its position from 0x69 on.
Light light_of(const Ge& ge, uint32_t n) {
    Light l;
    l.point = (ge.registers[0x5F + n] & 3) != 0;
    const Vec3 position = register_vector(ge, 0x63 + 3 * n);
    // For a directional light the position is its direction. Normalising it here, once per draw,
    // lets light_direction return it as it is.
    l.position = l.point ? position : normalised(position);
    l.constant = register_float(ge.registers[0x7B + 3 * n]);
    l.linear = register_float(ge.registers[0x7C + 3 * n]);
    l.quadratic = register_float(ge.registers[0x7D + 3 * n]);
    l.ambient = colour_of(ge.registers[0x8F + 3 * n], kFraction);
    l.diffuse = colour_of(ge.registers[0x90 + 3 * n], kFraction);
    return l;
}

// Direction towards the light and its attenuation at `position`.
float light_direction(const Light& light, const Vec3& position, Vec3& direction) {
    if (!light.point) {
        direction = light.position;
        return 1;
    }
    direction = {light.position[0] - position[0], light.position[1] - position[1],
                 light.position[2] - position[2]};
    const float d = std::sqrt(dot(direction, direction));
    // A vertex at the light itself has no direction; it stays nearly zero, so the light adds
    // almost no diffuse colour there.
    if (d > kTiny) {
        const float inverse = 1.0f / d;
        direction = {direction[0] * inverse, direction[1] * inverse, direction[2] * inverse};
    }
    // With constant 0, linear 0.5 and a distance of 4 the attenuation is 1 / 2 = 0.5. A
    // denominator that is zero, negative or NaN gives 1, and results above 1 are cut to 1, so
    // distance never brightens a light.
    const float denominator = light.constant + light.linear * d + light.quadratic * d * d;
    if (!(denominator > kTiny)) return 1;
    const float attenuation = 1.0f / denominator;
    return attenuation < 1 ? attenuation : 1;
}

uint32_t texture_size_log2(uint32_t bits) {
    // Sizes stop at 2 to the 9th, 512 texels: a field of 10 gives 512 as well.
    return std::min<uint32_t>(bits & 0xF, 9);
}

void texture_coordinates(const TransformSetup& s, const DecodedVertex& in, const Vec3& normal,
                         ScreenVertex& out) {
    switch (s.texture_mode) {
        case 0:
            // The scale and offset already contain the texture size, so the result is in texels.
            out.u = in.u * s.u_scale + s.u_offset;
            out.v = in.v * s.v_scale + s.v_offset;
            return;
        case 1: {
            Vec3 source;
            const Vec3 model_normal{in.nx, in.ny, in.nz};
            switch (s.texgen_source) {
                case 0:
                    source = {in.x, in.y, in.z};
                    break;
                case 1:
                    source = {in.u, in.v, 1};
                    break;
                case 2:
                    source = normalised(model_normal);
                    break;
                default:
                    source = model_normal;
                    break;
            }
            Vec3 t = transform_point(s.texgen, source);
            // Only coordinates generated from the position are projective. With t = (2, 1, 4) and
            // a width of 256, u is 0.5 * 256 = 128. A t[2] near zero leaves them undivided.
            if (s.texgen_source == 0 && std::fabs(t[2]) > kTiny) {
                t[0] /= t[2];
                t[1] /= t[2];
            }
            out.u = t[0] * s.width;
            out.v = t[1] * s.height;
            return;
        }
        default:
            // Maps a dot product of -1 to 1 onto 0 to the full size: a normal at right angles to
            // the light gives the middle, 128 of 256. Modes 2 and 3 both come here, and
            // transform_setup asks for the world normal for both.
            out.u = (dot(s.env_light_u, normal) + 1) * 0.5f * s.width;
            out.v = (dot(s.env_light_v, normal) + 1) * 0.5f * s.height;
            return;
    }
}

// Coordinates pass unchanged, with no viewport, texture scale or depth clamp. The clip position
// repeats them with w = 1, so q is 1 too.
void through_vertex(const DecodedVertex& in, ScreenVertex& out) {
    out.x = in.x;
    out.y = in.y;
    out.z = in.z;
    out.q = 1;
    out.u = in.u;
    out.v = in.v;
    out.fog = 1;
    out.clip_x = in.x;
    out.clip_y = in.y;
    out.clip_z = in.z;
    out.clip_w = 1;
}

}  // namespace

// The caller must make sure clip_w is not zero. With clip_x = 1, w = 2 and both scale and centre
// 240, x is 0.5 * 240 + 240 = 360. Depth is clamped to 16 bits, x and y are not.
void project(const Viewport& vp, ScreenVertex& v) {
    v.q = 1.0f / v.clip_w;
    v.x = v.clip_x * v.q * vp.scale_x + vp.centre_x;
    v.y = v.clip_y * v.q * vp.scale_y + vp.centre_y;
    v.z = clamp_nan_safe(v.clip_z * v.q * vp.scale_z + vp.centre_z, 0, 65535);
}

LightingSetup lighting_setup(const Ge& ge) {
    const auto& r = ge.registers;
    LightingSetup s;
    for (uint32_t n = 0; n < 4; ++n) {
        // Enabled lights are packed to the front: with lights 0 and 2 on, they fill entries 0 and
        // 1 and count is 2. An entry's index is therefore not the light's number.
        if (r[0x18 + n] & 1) s.lights[s.count++] = light_of(ge, n);
    }
    s.ambient_from_vertex = r[0x53] & 1;
    s.diffuse_from_vertex = (r[0x53] >> 1) & 1;
    s.material_ambient = colour_of(r[0x55], 1);
    s.material_diffuse = colour_of(r[0x56], 1);
    s.ambient_light = colour_of(r[0x5C], kFraction);
    s.emissive = colour_of(r[0x54], 1);
    s.alpha = static_cast<float>(r[0x5D] & 0xFF);
    return s;
}

// `colour` holds the vertex colour on entry and the lit one on return. Position and normal are in
// world space, and the position matters only to point lights.
void light_vertex(const LightingSetup& s, const Vec3& position, const Vec3& normal,
                  std::array<float, 4>& colour) {
    // The lights' sums first, then one multiply by each material colour.
    Vec3 ambient_sum = s.ambient_light;
    Vec3 diffuse_sum{};
    for (uint32_t i = 0; i < s.count; ++i) {
        const Light& light = s.lights[i];
        Vec3 direction;
        const float attenuation = light_direction(light, position, direction);
        // A light behind the surface has a negative dot product, which would darken it, so it
        // counts as zero. Its ambient part is still added.
        const float lambert = std::max(dot(direction, normal), 0.0f) * attenuation;
        for (int c = 0; c < 3; ++c) {
            diffuse_sum[c] += light.diffuse[c] * lambert;
            ambient_sum[c] += light.ambient[c] * attenuation;
        }
    }
    for (int c = 0; c < 3; ++c) {
        const float ambient = s.ambient_from_vertex ? colour[c] : s.material_ambient[c];
        const float diffuse = s.diffuse_from_vertex ? colour[c] : s.material_diffuse[c];
        colour[c] = clamp_nan_safe(
            ambient_sum[c] * ambient + diffuse_sum[c] * diffuse + s.emissive[c], 0, 255);
    }
    // Alpha follows the ambient material's source alone: the diffuse flag has no say, and the
    // vertex alpha stays when ambient comes from the vertex.
    if (!s.ambient_from_vertex) colour[3] = s.alpha;
}

TransformSetup transform_setup(const Ge& ge, bool through) {
    const auto& r = ge.registers;
    TransformSetup s;
    s.through = through;
    s.world = ge.world;
    const Matrix44 world_view = multiply(extended(ge.world), extended(ge.view));
    s.clip = multiply(world_view, ge.projection);
    // The third column of world times view is all that fog needs, so a vertex's view depth costs
    // one dot product.
    s.view_z = {world_view[2], world_view[6], world_view[10], world_view[14]};

    Viewport& vp = s.viewport;
    vp.scale_x = register_float(r[0x42]);
    vp.scale_y = register_float(r[0x43]);
    vp.scale_z = register_float(r[0x44]);
    // The offset is in sixteenths of a pixel: a centre of 2048 with an offset field of 28928 gives
    // 2048 - 1808 = 240.
    vp.centre_x = register_float(r[0x45]) - static_cast<float>(r[0x4C] & 0xFFFF) / 16.0f;
    vp.centre_y = register_float(r[0x46]) - static_cast<float>(r[0x4D] & 0xFFFF) / 16.0f;
    vp.centre_z = register_float(r[0x47]);

    s.fog = r[0x1F] & 1;
    s.fog_offset = register_float(r[0xCD]);
    s.fog_scale = register_float(r[0xCE]);

    s.texture_mode = r[0xC0] & 3;
    s.texgen_source = (r[0xC0] >> 8) & 3;
    s.width = static_cast<float>(1u << texture_size_log2(r[0xB8]));
    s.height = static_cast<float>(1u << texture_size_log2(r[0xB8] >> 8));
    s.u_scale = register_float(r[0x48]) * s.width;
    s.v_scale = register_float(r[0x49]) * s.height;
    s.u_offset = register_float(r[0x4A]) * s.width;
    s.v_offset = register_float(r[0x4B]) * s.height;
    s.texgen = ge.texture_generation;
    // Environment mapping reads the position registers of the two chosen lights directly, whether
    // or not those lights are enabled.
    s.env_light_u = normalised(register_vector(ge, 0x63 + 3 * (r[0xC1] & 3)));
    s.env_light_v = normalised(register_vector(ge, 0x63 + 3 * ((r[0xC1] >> 8) & 3)));

    s.lighting = r[0x17] & 1;
    s.light = lighting_setup(ge);
    // Mode 1 takes the model normal instead, so without lighting only modes 2 and 3 need this
    // transform.
    s.world_normal = s.lighting || s.texture_mode >= 2;
    s.world_position = false;
    // Only a point light looks at the position, so the world transform is skipped when all enabled
    // lights are directional.
    for (uint32_t i = 0; s.lighting && i < s.light.count; ++i) {
        s.world_position = s.world_position || s.light.lights[i].point;
    }
    return s;
}

void transform_vertex(const TransformSetup& s, const DecodedVertex& in, ScreenVertex& out) {
    std::array<float, 4> colour{in.r, in.g, in.b, in.a};
    if (s.through) {
        through_vertex(in, out);
    } else {
        const Vec3 position{in.x, in.y, in.z};
        Vec3 normal{};
        if (s.world_normal)
            normal = normalised(transform_direction(s.world, {in.nx, in.ny, in.nz}));
        if (s.lighting) {
            const Vec3 world = s.world_position ? transform_point(s.world, position) : Vec3{};
            light_vertex(s.light, world, normal, colour);
        }
        const Matrix44& m = s.clip;
        out.clip_x = in.x * m[0] + in.y * m[4] + in.z * m[8] + m[12];
        out.clip_y = in.x * m[1] + in.y * m[5] + in.z * m[9] + m[13];
        out.clip_z = in.x * m[2] + in.y * m[6] + in.z * m[10] + m[14];
        out.clip_w = in.x * m[3] + in.y * m[7] + in.z * m[11] + m[15];
        out.fog = 1;
        if (s.fog) {
            const float view_z =
                in.x * s.view_z[0] + in.y * s.view_z[1] + in.z * s.view_z[2] + s.view_z[3];
            // With an offset of 100 and a scale of 0.01, a view depth of -50 gives a fog of 0.5.
            out.fog = clamp_nan_safe((view_z + s.fog_offset) * s.fog_scale, 0, 1);
        }
        texture_coordinates(s, in, normal, out);
        // A w that is too small, or NaN, fails this test, so project never divides by it. The
        // vertex keeps its clip position and gets fixed screen values in place of whatever `out`
        // held before.
        if (out.clip_w > kNearW) {
            project(s.viewport, out);
        } else {
            out.q = -1;
            out.x = out.y = out.z = 0;
        }
    }
    // Lighting has already clamped the three colours but not alpha, and unlit or through-mode
    // colours have not been clamped at all, so all four go through here.
    out.r = clamp_nan_safe(colour[0], 0, 255);
    out.g = clamp_nan_safe(colour[1], 0, 255);
    out.b = clamp_nan_safe(colour[2], 0, 255);
    out.a = clamp_nan_safe(colour[3], 0, 255);
}

}  // namespace psp
