// Memory blocks from both ends of user memory, alignment, freeing and merging; module records;
// the run ends with sceKernelLoadExec, whose request the host side checks.

#include "guest/runtime/guest.h"

// Allocates, frees and misuses memory blocks, then does the same with module ids, and finally asks
// for another program to be started. Results are mostly printed as comparisons or error codes, and
// ids of the wrong kind are passed on purpose to show that the calls tell objects apart. The
// blocks are not all freed, so later requests meet a partly filled memory. The last call must stay
// last, since it replaces the running program.
PSP_IMPORT(ModuleMgrForUser, sceKernelLoadModule)
PSP_IMPORT_STACK(ModuleMgrForUser, sceKernelStartModule, 1)
PSP_IMPORT(ModuleMgrForUser, sceKernelStopModule)
PSP_IMPORT(ModuleMgrForUser, sceKernelUnloadModule)
PSP_IMPORT(ModuleMgrForUser, sceKernelGetModuleId)
PSP_IMPORT(ModuleMgrForUser, sceKernelGetModuleIdByAddress)
PSP_IMPORT(LoadExecForUser, sceKernelLoadExec)
int sceKernelLoadModule(const char* path, int flags, void* options);
int sceKernelStartModule(int id, unsigned size, void* arguments, int* status, void* options);
int sceKernelStopModule(int id, unsigned size, void* arguments, int* status, void* options);
int sceKernelUnloadModule(int id);
int sceKernelGetModuleId(void);
int sceKernelGetModuleIdByAddress(unsigned address);
int sceKernelLoadExec(const char* path, void* parameters);

enum { kLow = 0, kHigh = 1, kFixed = 2, kLowAligned = 3, kHighAligned = 4 };

// The address has two uses: the place itself for kFixed, and the alignment for the two aligned
// types. Plain low and high requests pass 0.
static int alloc(int type, unsigned size, unsigned address) {
    return sceKernelAllocPartitionMemory(2, "block", type, size, (void*)address);
}

static unsigned head(int id) { return (unsigned)sceKernelGetBlockHeadAddr(id); }

static const char* yes(int condition) { return condition ? "yes" : "no"; }

// Only serves as a valid entry point; the thread made with it is never started.
static int idle(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    return 0;
}

static void blocks(void) {
    // One byte still takes a 256-byte unit, which is why the second block is expected at head(a) +
    // 256.
    int a = alloc(kLow, 1, 0);
    int b = alloc(kLow, 1, 0);
    printf("low: in user memory %s, next follows %s\n", yes(head(a) >= 0x08800000),
           yes(head(b) == head(a) + 256));
    int h = alloc(kHigh, 0x1000, 0);
    int h2 = alloc(kHighAligned, 0x100, 0x10000);
    printf("high: 0x%08X, aligned high 0x%08X\n", head(h), head(h2));
    int aligned = alloc(kLowAligned, 0x100, 0x1000);
    // 0x1001 is not a power of two. A head such as 0x08812300 passes the check: its low 8 bits are
    // 0, but its low 12 bits are 0x300, so it is aligned to 256 and not to 0x1000.
    int odd = alloc(kLowAligned, 0x100, 0x1001);
    printf("aligned 0x1000: %s, 0x1001 falls back to 256: %s\n", yes((head(aligned) & 0xFFF) == 0),
           yes((head(odd) & 0xFF) == 0 && (head(odd) & 0xFFF) != 0));
    int fixed = alloc(kFixed, 0x300, 0x09000080);
    // The second request covers 0x09000000 to 0x090000FF and so overlaps the block at 0x09000080.
    printf("fixed: 0x%08X, again 0x%08X\n", head(fixed), alloc(kFixed, 0x100, 0x09000000));
    // Type 5 is one past the last type. 0x01800000 is 24 MB, which cannot be free as a whole while
    // the blocks above exist.
    printf("bad type 0x%08X, too big 0x%08X, all of it 0x%08X\n", alloc(5, 0x100, 0),
           alloc(kLow, 0x01800001, 0), alloc(kLow, 0x01800000, 0));

    int x = alloc(kFixed, 0x100, 0x09100000);
    int y = alloc(kFixed, 0x100, 0x09100100);
    int z = alloc(kFixed, 0x100, 0x09100200);
    // Both neighbours go first, so freeing y has to join with a free range on each side.
    sceKernelFreePartitionMemory(x);
    sceKernelFreePartitionMemory(z);
    printf("free y: %d\n", sceKernelFreePartitionMemory(y));
    // These 0x300 bytes fit only if the three 0x100 ranges have become one again.
    int merged = alloc(kFixed, 0x300, 0x09100000);
    printf("merged: 0x%08X\n", head(merged));
    printf("free again 0x%08X, head of freed 0x%08X, free a module 0x%08X\n",
           sceKernelFreePartitionMemory(y), head(y),
           sceKernelFreePartitionMemory(sceKernelGetModuleId()));
    int thread = sceKernelCreateThread("idle", idle, 0x30, 0x1000, 0, 0);
    printf("free a thread 0x%08X, its head 0x%08X\n", sceKernelFreePartitionMemory(thread),
           head(thread));
}

static void modules(void) {
    int m = sceKernelLoadModule("flash0:/kd/libatrac3plus.prx", 0, 0);
    // 99 is a marker: if it is printed, the start did not write a status.
    int status = 99;
    int started = sceKernelStartModule(m, 0, 0, &status, 0);
    printf("module started: %s, status %d\n", yes(started == m), status);
    // A valid id of the wrong kind, to be refused as a module.
    int block = alloc(kLow, 1, 0);
    printf("start a block: 0x%08X\n", sceKernelStartModule(block, 0, 0, 0, 0));
    printf("stop %d, unload %d\n", sceKernelStopModule(m, 0, 0, 0, 0), sceKernelUnloadModule(m));
    // The address has to lie inside this program for the two ids to agree.
    printf("main module: %s\n",
           yes(sceKernelGetModuleId() == sceKernelGetModuleIdByAddress(0x08804000) &&
               sceKernelGetModuleId() != m));
}

static char big[5000];

int main(int argc, char** argv) {
    blocks();
    modules();
    struct {
        // Length 12 counts the 11 characters of the text and its terminator.
        unsigned size, length;
        const void* address;
    } parameters = {16, 12, "hello world"};
    // The host picks the larger argument block of 5000 zero bytes through the first argument.
    if (argc > 1 && strcmp(argv[1], "big") == 0) {
        parameters.length = sizeof big;
        parameters.address = big;
    }
    sceKernelLoadExec("disc0:/PSP_GAME/USRDIR/NEXT.BIN", &parameters);
    printf("not reached\n");
    return 0;
}
