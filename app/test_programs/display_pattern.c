// Frame buffers with a known pattern in every pixel format, each shown for four vertical blanks:
// the window tests compare screenshots with the same pattern computed on the host.

#include "guest/runtime/guest.h"

#include "app/test_programs/display_pattern.h"

static void draw(const PatternPhase* phase, int index) {
    const int bytes = phase->format == kPspPixel8888 ? 4 : 2;
    for (int y = 0; y < kPatternHeight; ++y) {
        for (int x = 0; x < kPatternWidth; ++x) {
            const uint32_t address =
                phase->address + (uint32_t)((x + y * (int)phase->buffer_width) * bytes);
            // Rows past the end of main memory are left alone: the display shows them black.
            if (address + (uint32_t)bytes > 0x0C000000u) continue;
            const uint32_t value = pattern_value(x, y, index);
            if (bytes == 4) {
                *(volatile uint32_t*)address = value;
            } else {
                *(volatile uint16_t*)address = (uint16_t)value;
            }
        }
    }
}

int main(void) {
    for (int i = 0; i < kPatternPhases; ++i) {
        const PatternPhase* phase = &kPatternPhaseTable[i];
        draw(phase, i);
        sceDisplaySetFrameBuf((void*)phase->address, (int)phase->buffer_width, phase->format,
                              kPspSetBufNextFrame);
        for (int v = 0; v < kPatternVblanksPerPhase; ++v) sceDisplayWaitVblankStart();
    }
    sceKernelExitGame();
    return 0;
}
