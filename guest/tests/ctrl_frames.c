// The controller as the game reads it: the record counts and layout of a peek, the pacing of
// back-to-back reads, then one line per frame with the buttons and stick that frame's read saw.

#include "guest/runtime/guest.h"

#define FRAMES 24

static int same_records(const PspCtrlData* a, const PspCtrlData* b) {
    return memcmp(a, b, sizeof *a) == 0;
}

int main(void) {
    static PspCtrlData records[5];
    printf("sampling %d %d\n", sceCtrlSetSamplingCycle(0), sceCtrlSetSamplingMode(1));

    memset(records, 0xA5, sizeof records);
    const int one = sceCtrlPeekBufferPositive(records, 0);
    printf("peek 0: %d, next record untouched %d\n", one, records[1].buttons == 0xA5A5A5A5u);
    memset(records, 0xA5, sizeof records);
    const int three = sceCtrlPeekBufferPositive(records, 3);
    printf("peek 3: %d, identical %d, fourth untouched %d, reserved zero %d\n", three,
           same_records(&records[0], &records[1]) && same_records(&records[1], &records[2]),
           records[3].buttons == 0xA5A5A5A5u,
           records[0].reserved[0] == 0 && records[0].reserved[5] == 0);

    // The first read of the run does not wait; the second, in the same frame, waits for the
    // next vertical blank.
    const unsigned before = sceDisplayGetVcount();
    sceCtrlReadBufferPositive(records, 1);
    const unsigned first = sceDisplayGetVcount();
    sceCtrlReadBufferPositive(records, 1);
    const unsigned second = sceDisplayGetVcount();
    printf("reads at vcount %u %u %u\n", before, first, second);

    for (int frame = 0; frame < FRAMES; ++frame) {
        sceCtrlReadBufferPositive(records, 1);
        printf("vcount %u buttons 0x%04X stick %u %u\n", sceDisplayGetVcount(),
               (unsigned)records[0].buttons, records[0].analog_x, records[0].analog_y);
    }
    sceKernelExitGame();
    return 0;
}
