// What the boot hands the first thread: the argument strings and their total size, then a second
// thread started with its own argument, so a run shows the scheduler at work too.

#include "guest/runtime/guest.h"

static int worker(unsigned length, void* argument) {
    kprintf("worker: %u bytes: %s\n", length, (const char*)argument);
    return 7;
}

int main(int argc, char** argv) {
    unsigned total = 0;
    for (int i = 0; i < argc; ++i) {
        kprintf("argv[%d]=%s\n", i, argv[i]);
        total += (unsigned)strlen(argv[i]) + 1;
    }
    kprintf("%d arguments, %u bytes\n", argc, total);

    static char greeting[] = "from main";
    int thread = sceKernelCreateThread("worker", worker, 0x30, 0x2000, 0, 0);
    sceKernelStartThread(thread, sizeof greeting, greeting);
    kprintf("worker ended with %d\n", sceKernelWaitThreadEnd(thread, 0));
    return 0;
}
