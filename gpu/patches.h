#pragma once
// Bezier and spline patches: a grid of control points evaluated on a grid of parameters, each
// grid point transformed like a vertex and drawn as triangles, lines or points.

#include <array>
#include <cstdint>

namespace psp {

// The largest grid one patch evaluates; finer subdivisions are lowered to fit.
inline constexpr uint32_t kMaxPatchPoints = 65536;

// Four weights for control points first ... first + 3 of one direction.
struct PatchBasis {
    uint32_t first = 0;
    std::array<float, 4> weights{};
};

// Bezier over `pieces` cubic pieces, at x from 0 to pieces.
PatchBasis bezier_basis(float x, uint32_t pieces);
// Cubic B-spline over `count` control points, at x from 0 to count - 3; bit 0 of `ends` makes
// the curve start at the first control point, bit 1 end at the last.
PatchBasis spline_basis(float x, uint32_t count, uint32_t ends);

// Subdivision steps per piece in each direction and the grid they give.
struct PatchGrid {
    uint32_t s_steps = 1, t_steps = 1;
    uint32_t columns = 0, rows = 0;
};

// From the subdivision register, lowered until the grid holds at most kMaxPatchPoints points.
PatchGrid patch_grid(uint32_t subdivision, uint32_t pieces_across, uint32_t pieces_down);

}  // namespace psp
