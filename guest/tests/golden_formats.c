// The frame-buffer formats: the same drawing in a 565, a 5551, a 4444 and an 8888 frame buffer
// (128x128 each, one after the other from video memory offset 0x40000), which the test shows
// side by side, then their stencils (the alpha bits) side by side.
//
// Each buffer is cleared to dark grey with stencil 0x80 (565 has none and shows 255; 5551 keeps
// its one bit, which reads back as 255; 4444 keeps 0x8, which reads back as 0x88). On it: a grey
// ramp and red, green and blue ramps (rows 0-63), which show each format's colour steps; a white
// rectangle at half alpha blended over the ramps (rows 40-87); a cyan rectangle drawn only where
// the stencil equals 0x80 (rows 92-107: only the 8888 buffer holds exactly 0x80); and a yellow
// rectangle that replaces the stencil with 0x30 (rows 112-127; 5551 stores its top bit, 0).

#include "guest/tests/golden_common.h"

enum {
    kFirstBuffer = 0x40000,
    kBufferBytes = 0x10000,
};

static void draw_buffer(unsigned format) {
    cmd(0x9C, kFirstBuffer + format * kBufferBytes);
    cmd(0xD2, format);
    golden_clear_rect(0, 0, kGoldenSize, kGoldenSize, 0x80303030, 0,
                      kClearColour | kClearStencil);
    golden_quad(0, 0, 128, 16, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF);
    golden_quad(0, 16, 128, 32, 0xFF000000, 0xFF0000FF, 0xFF000000, 0xFF0000FF);
    golden_quad(0, 32, 128, 48, 0xFF000000, 0xFF00FF00, 0xFF000000, 0xFF00FF00);
    golden_quad(0, 48, 128, 64, 0xFF000000, 0xFFFF0000, 0xFF000000, 0xFFFF0000);
    cmd(0x21, 1);
    cmd(0xDF, 2 | 3 << 4);
    golden_rect(16, 40, 112, 88, 0x80FFFFFF);
    cmd(0x21, 0);
    cmd(0x24, 1);
    cmd(0xDC, 2 | 0x80 << 8 | 0xFF << 16);
    cmd(0xDD, 0);
    golden_rect(8, 92, 120, 108, 0xFFF0F020);
    cmd(0xDC, 1 | 0x30 << 8 | 0xFF << 16);
    cmd(0xDD, 2 << 16);
    golden_rect(8, 112, 120, 128, 0xFF20F0F0);
    cmd(0x24, 0);
}

int main(void) {
    golden_begin(kFormat8888, 0);
    for (unsigned format = 0; format < 4; ++format) draw_buffer(format);
    return golden_end();
}
