// Clipping, culling and the scissor, one 64x64 quadrant each.
//
// Top left, near-plane clipping (3D), one case per 32x32 corner, each triangle's corners red,
// green and blue: top left wholly in front of the eye; top right wholly behind it (nothing);
// bottom left one corner behind (the part in front, two triangles, running off towards the
// corner behind); bottom right two corners behind (one smaller triangle).
// Top right, culling: the upper pair are two triangles of opposite winding drawn with cull face
// 0, the lower pair the same with cull face 1, each pair with culling on, so one of each pair
// is dropped; grey shows where all four would be; the yellow triangle at the bottom is drawn
// twice in through mode, once in each winding, with culling on: through mode never culls.
// Bottom left, the scissor (a grey box from (8, 72) to (55, 119)): a triangle, a rectangle,
// lines and points that cross its edges are cut at them.
// Bottom right: rectangles given with their corners in every order cover the same squares; a
// line strip; a row of points; and a triangle with corners tens of thousands of pixels off the
// screen, of which only the part in the quadrant (the scissor) is drawn.

#include "guest/tests/golden_common.h"

static void triangle3d(const float corners[9], const uint32_t colours[3]) {
    Vertex3d* v = vertices3d(3);
    for (int i = 0; i < 3; ++i)
        v[i] = v3(corners[3 * i], corners[3 * i + 1], corners[3 * i + 2], 0, 0, colours[i]);
    golden_draw(kTriangles, kVertex3d, v, 3);
}

static void triangle2d(int ax, int ay, int bx, int by, int cx, int cy, uint32_t colour) {
    Vertex2d* v = vertices2d(3);
    v[0] = v2(ax, ay, colour);
    v[1] = v2(bx, by, colour);
    v[2] = v2(cx, cy, colour);
    golden_draw(kTriangles, kVertex2d, v, 3);
}

// Each case in its own 32x32 part of the quadrant (its scissor), the corners red, green, blue.
static void near_plane(void) {
    static const uint32_t colours[3] = {0xFF2020F0, 0xFF20F020, 0xFFF02020};
    static const float in_front[9] = {-2.2f, 1.3f, -4, -1.3f, 1.3f, -4, -1.75f, 2.2f, -4};
    static const float behind[9] = {0.2f, 1.3f, 1, 1.0f, 1.3f, 1, 0.6f, 2.2f, 1};
    static const float one_behind[9] = {-2.0f, 0.3f, -4, -1.4f, 0.3f, -4, -0.2f, 1.5f, 1};
    static const float two_behind[9] = {-0.5f, 0.4f, -3, -0.3f, 0.0f, 2, 0.2f, 0.6f, 2};
    golden_camera();
    golden_scissor(0, 0, 31, 31);
    triangle3d(in_front, colours);
    golden_scissor(32, 0, 63, 31);
    triangle3d(behind, colours);
    golden_scissor(0, 32, 31, 63);
    triangle3d(one_behind, colours);
    golden_scissor(32, 32, 63, 63);
    triangle3d(two_behind, colours);
}

// Two triangles of opposite winding, in 3D, side by side at height y.
static void cull_pair(float y, uint32_t colour) {
    const uint32_t colours[3] = {colour, colour, colour};
    const float left[9] = {0.3f, y, -4, 1.1f, y, -4, 0.7f, y + 0.7f, -4};
    const float right[9] = {1.4f, y, -4, 1.8f, y + 0.7f, -4, 2.2f, y, -4};
    triangle3d(left, colours);
    triangle3d(right, colours);
}

static void culling(void) {
    golden_scissor(64, 0, 127, 63);
    cull_pair(1.4f, 0xFF606060);
    cull_pair(0.4f, 0xFF606060);
    cmd(0x1D, 1);
    cmd(0x9B, 0);
    cull_pair(1.5f, 0xFF2020F0);
    cmd(0x9B, 1);
    cull_pair(0.5f, 0xFF20F020);
    triangle2d(84, 52, 108, 52, 96, 62, 0xFF20F0F0);
    triangle2d(84, 52, 96, 62, 108, 52, 0xFF20F0F0);
    cmd(0x1D, 0);
}

static void scissor(void) {
    golden_scissor(0, 64, 63, 127);
    golden_rect(8, 72, 56, 120, 0xFF404040);
    golden_scissor(8, 72, 55, 119);
    triangle2d(-10, 60, 40, 100, 0, 130, 0xFF2020F0);
    golden_rect(30, 66, 62, 84, 0xFF20F020);
    Vertex2d* lines = vertices2d(4);
    lines[0] = v2(2, 124, 0xFFFFFFFF);
    lines[1] = v2(62, 92, 0xFF2020F0);
    lines[2] = v2(50, 66, 0xFF20F0F0);
    lines[3] = v2(50, 126, 0xFF20F0F0);
    golden_draw(kLines, kVertex2d, lines, 4);
    Vertex2d* points = vertices2d(8);
    for (int i = 0; i < 8; ++i) points[i] = v2(4 + i * 8, 116 - i, 0xFFFFFFFF);
    golden_draw(kPoints, kVertex2d, points, 8);
}

static void rectangles_lines_points(void) {
    golden_scissor(64, 64, 127, 127);
    golden_rect(68, 68, 80, 80, 0xFF2020F0);
    golden_rect(96, 68, 84, 80, 0xFF20F020);
    golden_rect(100, 80, 112, 68, 0xFFF02020);
    golden_rect(128, 80, 116, 68, 0xFF20F0F0);
    Vertex2d* strip = vertices2d(5);
    for (int i = 0; i < 5; ++i)
        strip[i] = v2(68 + i * 14, (i & 1) ? 86 : 98, 0xFF000000u | (uint32_t)(i * 60) << 8 | 0xF0);
    golden_draw(kLineStrip, kVertex2d, strip, 5);
    Vertex2d* points = vertices2d(16);
    for (int i = 0; i < 16; ++i) points[i] = v2(68 + i * 4, 102, 0xFFFFFFFF);
    golden_draw(kPoints, kVertex2d, points, 16);
    triangle2d(-30000, 30000, 96, 106, 30000, 30000, 0xFFF020F0);
}

int main(void) {
    golden_begin(kFormat8888, 0x181818);
    near_plane();
    culling();
    scissor();
    rectangles_lines_points();
    return golden_end();
}
