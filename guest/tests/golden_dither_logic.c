// Dithering and logic operations, which the rasteriser does not implement: in a 565 frame
// buffer (where dithering would show), the top half holds two copies of the same slow ramps,
// the left one drawn with dithering on and a dither matrix set, the right one with it off; the
// bottom half holds two copies of a striped backdrop with a rectangle over it, the left one
// drawn with logic operation "xor" on, the right one plainly. Both halves of each pair look
// the same: neither setting has any effect.

#include "guest/tests/golden_common.h"

static void ramps(int x) {
    golden_quad(x, 0, x + 64, 32, 0xFF000000, 0xFF303030, 0xFF000000, 0xFF303030);
    golden_quad(x, 32, x + 64, 64, 0xFF102040, 0xFF2040F0, 0xFF102040, 0xFF2040F0);
}

static void stripes_and_rectangle(int x) {
    for (int y = 64; y < 128; y += 8) golden_rect(x, y, x + 64, y + 4, 0xFF20A0F0);
    golden_rect(x + 12, 76, x + 52, 116, 0xFFF06020);
}

int main(void) {
    golden_begin(kFormat565, 0x202020);
    cmd(0x20, 1);
    cmd(0xE2, 0x1D3C);  // a 4x4 matrix of signed offsets, one row per register
    cmd(0xE3, 0xC2E1);
    cmd(0xE4, 0x3D1C);
    cmd(0xE5, 0xE1C2);
    ramps(0);
    cmd(0x20, 0);
    ramps(64);
    cmd(0x28, 1);
    cmd(0xE6, 6);  // xor
    stripes_and_rectangle(0);
    cmd(0x28, 0);
    stripes_and_rectangle(64);
    return golden_end();
}
