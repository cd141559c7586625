#pragma once
// From decoded vertex to screen vertex: the world, view and projection transform, lighting,
// texture coordinates and the fog factor. The registers are read once per draw into a
// TransformSetup; transforming a vertex then reads only that.

#include <array>
#include <cstdint>

#include "gpu/draw_state.h"
#include "gpu/ge.h"
#include "gpu/vertex_decoder.h"

namespace psp {

// A clip-space w above this is in front of the eye.
inline constexpr float kNearW = 0.0001f;

// Clip space to screen: x and y in pixels, depth 0 to 65535.
struct Viewport {
    float scale_x = 0, scale_y = 0, scale_z = 0;
    float centre_x = 0, centre_y = 0, centre_z = 0;  // offsets included
};

// Sets q, x, y, z of `v` from its clip coordinates, without the near-plane test.
void project(const Viewport& viewport, ScreenVertex& v);

struct Light {
    bool point = false;               // point and spot lights; else directional
    std::array<float, 3> position{};  // directional: the unit direction towards the light
    float constant = 0, linear = 0, quadratic = 0;
    std::array<float, 3> ambient{}, diffuse{};  // 0 to 1
};

struct LightingSetup {
    uint32_t count = 0;  // enabled lights, packed at the front
    std::array<Light, 4> lights{};
    bool ambient_from_vertex = false, diffuse_from_vertex = false;
    std::array<float, 3> material_ambient{}, material_diffuse{};  // 0 to 255
    std::array<float, 3> ambient_light{};                         // 0 to 1
    std::array<float, 3> emissive{};                              // 0 to 255
    float alpha = 255;  // used unless the ambient material is the vertex colour
};

LightingSetup lighting_setup(const Ge& ge);
// Replaces `colour` (red, green, blue, alpha, 0 to 255) by the lit colour at a world position
// with a unit world normal.
void light_vertex(const LightingSetup& setup, const std::array<float, 3>& position,
                  const std::array<float, 3>& normal, std::array<float, 4>& colour);

struct TransformSetup {
    bool through = false;
    Matrix43 world{};
    Matrix44 clip{};                // world, view and projection in one
    std::array<float, 4> view_z{};  // view-space z of a model position (x, y, z, 1)
    Viewport viewport;

    bool fog = false;
    float fog_offset = 0, fog_scale = 0;

    uint32_t texture_mode = 0;
    uint32_t texgen_source = 0;
    float width = 1, height = 1;
    float u_scale = 0, u_offset = 0, v_scale = 0, v_offset = 0;  // in texels
    Matrix43 texgen{};
    std::array<float, 3> env_light_u{}, env_light_v{};  // unit vectors

    bool lighting = false;
    bool world_normal = false;    // lighting or the environment map needs it
    bool world_position = false;  // a point light needs it
    LightingSetup light;
};

TransformSetup transform_setup(const Ge& ge, bool through);
void transform_vertex(const TransformSetup& setup, const DecodedVertex& in, ScreenVertex& out);

}  // namespace psp
