// Calls into guest code nested inside each other: each level runs on its own stack 64 KiB below
// the one before, four levels fit, a fifth ends the program.

#include "guest/tests/sync_common.h"

// Test hook of the runner: runs the function through the kernel's call into guest code.
int tessaraTestCallGuest(void* function, int argument);
PSP_IMPORT(TessaraTest, tessaraTestCallGuest)

static int limit;
static uint32_t stack_of_level[8];

static int nest(int level) {
    int local = level;
    stack_of_level[level] = (uint32_t)&local;
    if (level > 1) {
        printf("level %d enters, 0x%X below level %d\n", level,
               stack_of_level[level - 1] - stack_of_level[level], level - 1);
    } else {
        printf("level %d enters\n", level);
    }
    int inner = level < limit ? tessaraTestCallGuest(nest, level + 1) : 0;
    printf("level %d returns\n", level);
    return inner * 10 + local;
}

int main(void) {
    int untouched = 0x5A5A;
    limit = 4;
    printf("four levels give %d\n", tessaraTestCallGuest(nest, 1));
    printf("again: %d\n", tessaraTestCallGuest(nest, 1));
    printf("no function there gives %d\n", tessaraTestCallGuest((void*)0x09000000, 1));
    printf("caller's local %s\n", untouched == 0x5A5A ? "kept" : "lost");
    limit = 5;
    tessaraTestCallGuest(nest, 1);
    printf("not reached\n");
    return 0;
}
