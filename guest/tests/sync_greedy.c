// A game that takes all of user memory it can get before it registers its vertical-blank
// handler still has the handler run: the interrupt stacks were reserved at boot.

#include "guest/tests/sync_common.h"

static int tick_sema;
static volatile int calls;

static int handler(int sub, void* argument) {
    (void)sub;
    (void)argument;
    ++calls;
    sceKernelSignalSema(tick_sema, 1);
    return 0;
}

int main(void) {
    tick_sema = sceKernelCreateSema("tick", 0, 0, 100, 0);
    // Blocks of every power-of-two size down to 256 bytes, until none of any size is left.
    unsigned taken = 0;
    for (unsigned size = 0x01000000; size >= 0x100; size /= 2) {
        while (sceKernelAllocPartitionMemory(2, "hog", 0, size, 0) >= 0) taken += size;
    }
    printf("took %s of user memory, nothing left: %s\n",
           taken > 0x01700000 ? "nearly all" : "too little",
           sceKernelAllocPartitionMemory(2, "last", 0, 0x100, 0) == (int)0x800200D9 ? "yes" : "no");
    sceKernelRegisterSubIntrHandler(kVblankInterrupt, 1, handler, 0);
    sceKernelEnableSubIntr(kVblankInterrupt, 1);
    for (int i = 0; i < 3; ++i) {
        unsigned timeout = 100000;
        const int result = sceKernelWaitSema(tick_sema, 1, &timeout);
        printf("tick %d: 0x%08X, handler calls %d\n", i + 1, result, calls);
    }
    return 0;
}
