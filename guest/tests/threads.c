// Kernel calls with more than four arguments: sceKernelCreateThread (six) and
// sceKernelCreateSema (five) take their last arguments in t0-t3 through the runtime's wrappers.

#include "guest/runtime/guest.h"

static int sema;
static volatile int counter;

static int worker(unsigned length, void* argument) {
    printf("worker: %u bytes, first %d\n", length, *(const int*)argument);
    for (int i = 0; i < 3; ++i) {
        sceKernelWaitSema(sema, 1, 0);
        ++counter;
        printf("worker: step %d\n", counter);
    }
    sceKernelExitDeleteThread(0);
    return 0;
}

int main(void) {
    sema = sceKernelCreateSema("steps", 0, 0, 3, 0);
    printf("sema %s\n", sema > 0 ? "created" : "failed");
    int thread = sceKernelCreateThread("worker", worker, 0x18, 0x4000, 0, 0);
    printf("thread %s\n", thread > 0 ? "created" : "failed");
    int value = 1234;
    sceKernelStartThread(thread, sizeof value, &value);
    sceKernelSignalSema(sema, 3);
    sceKernelWaitThreadEnd(thread, 0);
    printf("counter %d\n", counter);
    return 0;
}
