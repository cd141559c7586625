// A program that never ends by itself: a worker reports in, then main waits a millisecond at a
// time for as long as the run lasts.

#include "guest/runtime/guest.h"

static int worker(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    kprintf("worker running\n");
    return 0;
}

int main(void) {
    int thread = sceKernelCreateThread("worker", worker, 0x20, 0x2000, 0, 0);
    sceKernelStartThread(thread, 0, 0);
    sceKernelWaitThreadEnd(thread, 0);
    kprintf("main waits\n");
    for (;;) sceKernelDelayThread(1000);
    return 0;
}
