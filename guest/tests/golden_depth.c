// Depth and stencil, shown as three panels: the colour, the stencil (the frame buffer's alpha)
// and the depth buffer.
//
// Rows 0-47: a red and a green triangle whose depths run in opposite directions cross where
// their depths meet (depth test "less"); a blue rectangle at depth 0 drawn with depth writes
// off leaves the depth buffer as it was, so the yellow one after it at the same depth still
// passes "less" and covers its middle.
// Rows 48-63: the eight depth functions, one 16-pixel cell each, a white ramp from depth 0 on
// the left to 65535 on the right tested against a stored 32768 (never, always, equal, not
// equal, less, less or equal, greater, greater or equal).
// Rows 64-127 start with a stencil ramp from 0 on the left to 255 on the right of every cell.
// Rows 64-79: the eight stencil functions against reference 0x80 (cyan where they pass).
// Rows 80-95: the pass operations keep, zero, replace (0x80), invert, increment, decrement,
// then the fail operation replace under function never, and the depth-fail operation invert
// under a depth test that always fails.
// Rows 96-111: function equal against 0x80 with mask 0xC0 (passes for 0x80-0xBF); greater
// against 0x40 with mask 0; increment of a full stencil and decrement of an empty one (they
// saturate).
// Rows 112-127: write masks: the colour write mask keeps green (0x00FF00) and the alpha mask
// keeps the stencil's top four bits (0xF0) while an orange rectangle replaces the stencil with
// 0x0F; then the same without masks.

#include "guest/tests/golden_common.h"

static void depth_row(void) {
    for (unsigned f = 0; f < 8; ++f) {
        int x = (int)f * 16;
        golden_clear_rect(x, 48, x + 16, 64, 0xFF303030, 32768, kClearColour | kClearDepth);
        cmd(0xDE, f);
        Vertex2d* v = vertices2d(4);
        v[0] = v2z(x, 48, 0, 0xFFFFFFFF);
        v[1] = v2z(x + 16, 48, 65535, 0xFFFFFFFF);
        v[2] = v2z(x, 64, 0, 0xFFFFFFFF);
        v[3] = v2z(x + 16, 64, 65535, 0xFFFFFFFF);
        golden_draw(kTriangleStrip, kVertex2d, v, 4);
    }
}

// Stencil 0 on the left to 255 on the right of each 16-pixel cell, by clear mode.
static void stencil_ramp(int y0, int y1) {
    for (int x = 0; x < kGoldenSize; x += 16) {
        Vertex2d* v = vertices2d(4);
        v[0] = v2(x, y0, 0x00202040);
        v[1] = v2(x + 16, y0, 0xFF202040);
        v[2] = v2(x, y1, 0x00202040);
        v[3] = v2(x + 16, y1, 0xFF202040);
        cmd(0xD3, 1 | (kClearColour | kClearStencil) << 8);
        golden_draw(kTriangleStrip, kVertex2d, v, 4);
        cmd(0xD3, 0);
    }
}

static void stencil_cell(int cell, int y, unsigned function, unsigned reference, unsigned mask,
                         unsigned fail, unsigned depth_fail, unsigned pass, uint32_t colour) {
    cmd(0xDC, function | reference << 8 | mask << 16);
    cmd(0xDD, fail | depth_fail << 8 | pass << 16);
    golden_rect(cell * 16, y + 2, cell * 16 + 16, y + 14, colour);
}

int main(void) {
    golden_begin(kFormat8888, 0x101010);
    cmd(0x23, 1);
    cmd(0xDE, 4);
    Vertex2d* red = vertices2d(3);
    red[0] = v2z(4, 4, 10000, 0xFF2020F0);
    red[1] = v2z(124, 20, 60000, 0xFF2020F0);
    red[2] = v2z(4, 44, 10000, 0xFF2020F0);
    golden_draw(kTriangles, kVertex2d, red, 3);
    Vertex2d* green = vertices2d(3);
    green[0] = v2z(124, 4, 10000, 0xFF20F020);
    green[1] = v2z(124, 44, 10000, 0xFF20F020);
    green[2] = v2z(4, 24, 60000, 0xFF20F020);
    golden_draw(kTriangles, kVertex2d, green, 3);
    cmd(0xE7, 1);
    golden_rect(40, 28, 88, 46, 0xFFF02020);
    cmd(0xE7, 0);
    golden_rect(52, 32, 76, 42, 0xFF20F0F0);
    depth_row();
    cmd(0x23, 0);

    stencil_ramp(64, 128);
    cmd(0x24, 1);
    for (unsigned f = 0; f < 8; ++f)
        stencil_cell((int)f, 64, f, 0x80, 0xFF, 0, 0, 0, 0xFFF0F020);
    for (unsigned op = 0; op < 6; ++op)
        stencil_cell((int)op, 80, 1, 0x80, 0xFF, 0, 0, op, 0xFF20F0F0);
    stencil_cell(6, 80, 0, 0x80, 0xFF, 2, 0, 0, 0xFF20F0F0);
    cmd(0x23, 1);
    cmd(0xDE, 0);
    stencil_cell(7, 80, 1, 0x80, 0xFF, 0, 3, 0, 0xFF20F0F0);
    cmd(0x23, 0);
    stencil_cell(0, 96, 2, 0x80, 0xC0, 0, 0, 0, 0xFFF0F020);
    stencil_cell(1, 96, 6, 0x40, 0x00, 0, 0, 0, 0xFFF0F020);
    golden_clear_rect(32, 96, 48, 112, 0xFF202040, 0, kClearColour | kClearStencil);
    golden_clear_rect(48, 96, 64, 112, 0x00202040, 0, kClearColour | kClearStencil);
    stencil_cell(2, 96, 1, 0, 0, 0, 0, 4, 0xFF20F0F0);
    stencil_cell(3, 96, 1, 0, 0, 0, 0, 5, 0xFF20F0F0);

    cmd(0xE8, 0x00FF00);
    cmd(0xE9, 0xF0);
    stencil_cell(0, 112, 1, 0x0F, 0xFF, 0, 0, 2, 0xFF2080F0);
    stencil_cell(1, 112, 1, 0x0F, 0xFF, 0, 0, 2, 0xFF2080F0);
    cmd(0xE8, 0);
    cmd(0xE9, 0);
    stencil_cell(2, 112, 1, 0x0F, 0xFF, 0, 0, 2, 0xFF2080F0);
    stencil_cell(3, 112, 1, 0x0F, 0xFF, 0, 0, 2, 0xFF2080F0);
    cmd(0x24, 0);
    return golden_end();
}
