// Texture filtering and wrapping: a 4x4 texture of distinct colours (a red and a blue ramp, the
// corners marked white and black) on four 64x64 rectangles whose texture coordinates run from
// 0 to 8 texels, so each shows the texture twice across and down: top left point sampling with
// repeat, top right bilinear with repeat (the seams blend the last texel column into the
// first), bottom left point sampling with clamp (the texture once, then its last row and column
// stretched), bottom right bilinear with clamp. All four also set a green second mipmap level
// with a level mode and bias that would select it, and the bottom two say that the texture has
// eight levels: none of it shows, only level 0 is read.

#include "guest/tests/golden_common.h"

static uint32_t texels[16] __attribute__((aligned(16)));
static uint32_t level1[4] __attribute__((aligned(16)));

static void quadrant(int x, int y, int linear, int clamp) {
    cmd(0xC6, linear ? 0x101 : 0);
    cmd(0xC7, clamp ? 0x101 : 0);
    golden_rect_uv(x, y, x + 64, y + 64, 0, 0, 8, 8, 0xFFFFFFFF);
}

int main(void) {
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            uint32_t r = (uint32_t)(60 + x * 60), b = (uint32_t)(60 + y * 60);
            texels[y * 4 + x] = 0xFF000000u | b << 16 | 0x40 << 8 | r;
        }
    }
    texels[0] = 0xFFFFFFFF;
    texels[15] = 0xFF000000;
    for (int i = 0; i < 4; ++i) level1[i] = 0xFF00FF00;

    golden_begin(kFormat8888, 0);
    golden_texture(texels, kFormat8888, 2, 2, 4);
    // Level 1: 2x2 texels, with a level mode and bias that would select it.
    uint32_t address = ge_address(level1);
    cmd(0xA1, address & 0xFFFFF0);
    cmd(0xA9, ((address >> 8) & 0x0F0000) | 2);
    cmd(0xB9, 1 | 1 << 8);
    cmd(0xC8, 1 | 0x10 << 16);
    cmd(0xC9, 3);  // replace
    cmd(0x1E, 1);
    quadrant(0, 0, 0, 0);
    quadrant(64, 0, 1, 0);
    cmd(0xC2, 7 << 16);
    quadrant(0, 64, 0, 1);
    quadrant(64, 64, 1, 1);
    cmd(0x1E, 0);
    return golden_end();
}
