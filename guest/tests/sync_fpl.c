// Fixed-size pools: exhaustion, a freed block handed straight to the front waiter, waiters served
// in arrival order, bad block addresses, timeout, deletion and the size checks.

#include "guest/tests/sync_common.h"

// Empties a three-block pool, lets threads queue for freed blocks, then tries wrong addresses, a
// timeout, deletion and odd creation sizes. The pool's id and the address of its first block are
// shared through statics set by the first scene. The second scene needs them, and also needs the
// pool left empty, so the order in main is fixed.
static int pool;
static uint32_t base;

// Distance from the first block in 32-byte steps: an address 64 above base is block 2.
static int block_number(void* block) { return (int)(((uint32_t)block - base) / 32); }

static int taker(unsigned length, void* argument) {
    (void)length;
    const char* name = name_of(argument);
    void* block = 0;
    printf("%s asks\n", name);
    int result = sceKernelAllocateFpl(pool, &block, 0);
    if (result == 0) {
        printf("%s got block %d\n", name, block_number(block));
    } else {
        printf("%s: 0x%08X\n", name, result);
    }
    return 0;
}

static int timed_taker(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    // A marker value that shows whether a failed allocation writes to the pointer.
    void* block = (void*)0x1234;
    unsigned timeout = 200;
    int result = sceKernelAllocateFpl(pool, &block, &timeout);
    printf("timed: 0x%08X, timeout left %u, block %s\n", result, timeout,
           block == (void*)0x1234 ? "untouched" : "written");
    return 0;
}

static void exhaustion_and_release(void) {
    // Asks for 30 bytes a block; the kernel rounds that up to 32, which block_number relies on.
    pool = sceKernelCreateFpl("blocks", 2, 0, 30, 3, 0);
    void* blocks[3];
    for (int i = 0; i < 3; ++i) sceKernelAllocateFpl(pool, &blocks[i], 0);
    base = (uint32_t)blocks[0];
    printf("blocks %d %d %d, 32 bytes apart: %s\n", block_number(blocks[0]),
           block_number(blocks[1]), block_number(blocks[2]),
           (uint32_t)blocks[2] - (uint32_t)blocks[1] == 32 ? "yes" : "no");
    // More urgent than main, so it is already waiting when block 1 is freed. Takers never give
    // their blocks back.
    start_named("urgent", taker, 0x10);
    printf("main frees block 1\n");
    sceKernelFreeFpl(pool, blocks[1]);
    start_named("slow1", taker, 0x30);
    start_named("slow2", taker, 0x30);
    // Lets slow1 and slow2 queue in that order before anything is freed.
    sceKernelDelayThread(100);
    printf("main frees block 2\n");
    sceKernelFreeFpl(pool, blocks[2]);
    void* block = 0;
    unsigned timeout = 0;
    // Block 2 went straight to slow1 when it was freed, so nothing is left for main, even though
    // slow1 may not have run yet.
    printf("main's own try 0x%08X\n", sceKernelAllocateFpl(pool, &block, &timeout));
    printf("main frees block 0\n");
    sceKernelFreeFpl(pool, blocks[0]);
    sceKernelDelayThread(100);
}

static void bad_addresses_timeout_delete(void) {
    // Two addresses inside block 0, one block before the pool and one just past its third block.
    // The 0 ends the loop and is not itself tried.
    const uint32_t bad[] = {base + 1, base + 31, base - 32, base + 3 * 32, 0};
    for (const uint32_t* address = bad; *address; ++address) {
        printf("free block %+d: 0x%08X\n", (int)(*address - base),
               sceKernelFreeFpl(pool, (void*)*address));
    }
    start_named("timed", timed_taker, 0x30);
    // Longer than the 200-microsecond timeout, so the timed thread has finished before the next
    // one starts.
    sceKernelDelayThread(1000);
    // More urgent than main: the deletion's post-call step lets it run before main goes on.
    start_named("doomed", taker, 0x10);
    sceKernelDelayThread(100);
    printf("delete 0x%08X\n", sceKernelDeleteFpl(pool));
    sceKernelDelayThread(100);
    void* block = 0;
    printf("after delete: allocate 0x%08X, free 0x%08X, delete 0x%08X\n",
           sceKernelAllocateFpl(pool, &block, 0), sceKernelFreeFpl(pool, (void*)base),
           sceKernelDeleteFpl(pool));
}

static void sizes(void) {
    printf("block size 0: 0x%08X\n", sceKernelCreateFpl("zero", 2, 0, 0, 4, 0));
    printf("count 0: 0x%08X\n", sceKernelCreateFpl("none", 2, 0, 16, 0, 0));
    // 0x20 * 0x100000 is 32 MiB.
    printf("more than user memory: 0x%08X\n",
           sceKernelCreateFpl("huge", 2, 0, 0x20, 0x100000, 0));
    // 0x10000 * 0x10000 is 2 to the 32nd, which becomes 0 in 32 bits, so a check on the wrapped
    // product alone would let it through.
    printf("product wraps to 0: 0x%08X\n",
           sceKernelCreateFpl("wraps", 2, 0, 0x10000, 0x10000, 0));
    // 16 MiB twice in a row: only possible when deleting the first gave its memory back.
    for (int i = 0; i < 2; ++i) {
        int big = sceKernelCreateFpl("big", 2, 0, 0x100000, 16, 0);
        printf("16 MiB pool %s\n", big > 0 ? "made" : "refused");
        if (big > 0) sceKernelDeleteFpl(big);
    }
    int low = sceKernelCreateFpl("low", 2, 0, 64, 2, 0);
    // Differs from the pool above only in the attribute that takes memory from the high end, so
    // comparing one block of each shows the placement.
    int high = sceKernelCreateFpl("high", 2, kFplHigh, 64, 2, 0);
    void* low_block = 0;
    void* high_block = 0;
    sceKernelAllocateFpl(low, &low_block, 0);
    sceKernelAllocateFpl(high, &high_block, 0);
    printf("high-end pool above the other: %s\n", high_block > low_block ? "yes" : "no");
}

int main(void) {
    exhaustion_and_release();
    bad_addresses_timeout_delete();
    sizes();
    return 0;
}
