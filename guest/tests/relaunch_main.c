// The first program of a re-launch chain: it runs for a while, then asks for the trial module
// with two argument strings. The second one is "unknown" when CROSS is held at that moment, so a
// run can choose whether the trial module ends well or asks for a program the build does not
// know.

#include "guest/runtime/guest.h"

#define CROSS 0x4000
#define FRAMES 30

struct ExecParameters {
    uint32_t size;
    uint32_t length;
    const void* arguments;
    uint32_t reserved;
};

int main(int argc, char** argv) {
    kprintf("main: %d arguments, first %s\n", argc, argc > 0 ? argv[0] : "(none)");
    for (int frame = 0; frame < FRAMES; ++frame) sceDisplayWaitVblankStart();

    static PspCtrlData pad;
    sceCtrlPeekBufferPositive(&pad, 1);
    static const char forever[] = "trial\0forever";
    static const char unknown[] = "trial\0unknown";
    const int cross = (pad.buttons & CROSS) != 0;
    struct ExecParameters parameters = {sizeof parameters, sizeof forever,
                                        cross ? unknown : forever, 0};
    kprintf("main: vcount %u, asking for the trial\n", sceDisplayGetVcount());
    sceKernelLoadExec("disc0:/PSP_GAME/USRDIR/X9/BONUS.PRX", &parameters);
    kprintf("main: still running after sceKernelLoadExec\n");
    return 0;
}
