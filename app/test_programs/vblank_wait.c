// The vertical-blank waits as the game sees them: the count they advance and the guest time
// they take, printed for the window tests.

#include "guest/runtime/guest.h"

int main(void) {
    const unsigned before = sceDisplayGetVcount();
    sceDisplayWaitVblankStart();
    const unsigned after = sceDisplayGetVcount();
    // Woken right at a vertical blank, the next wait still takes a whole period.
    const unsigned t0 = sceKernelGetSystemTimeLow();
    sceDisplayWaitVblankStart();
    const unsigned t1 = sceKernelGetSystemTimeLow();
    const unsigned last = sceDisplayGetVcount();
    printf("vcount %u %u %u\n", before, after, last);
    printf("period %u\n", t1 - t0);
    sceKernelExitGame();
    return 0;
}
