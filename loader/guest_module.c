// A guest module for the loader's tests: a few imports and words that only relocation makes
// right. The marker lets the test find the words in the image without a symbol table.

#include "guest/runtime/guest.h"

static int counter;

static int bump(int n) {
    counter += n;
    return counter;
}

struct Marker {
    uint32_t magic[2];
    const struct Marker* self;  // 32-bit relocation: its own address
    int (*function)(int);       // 32-bit relocation: the address of bump
    int* variable;              // 32-bit relocation into .bss
};

const struct Marker loader_marker = {{0x4D524B4C, 0x21524452}, &loader_marker, bump, &counter};

int main(void) {
    // The high/low pairs and jumps of this code are relocated too.
    sceKernelDelayThread((unsigned)bump(1));
    printf("thread %d marker %p\n", sceKernelGetThreadId(), (const void*)loader_marker.self);
    return 0;
}
