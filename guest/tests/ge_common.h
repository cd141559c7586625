#pragma once
// Handlers that print what the test programs' display lists signal.

#include "guest/runtime/ge_list.h"
#include "guest/runtime/guest.h"

static inline void print_signal(int id, void* argument) {
    printf("  signal %d (argument %d)\n", id, (int)argument);
}

static inline void print_finish(int id, void* argument) {
    printf("  finish 0x%04X (argument %d)\n", id, (int)argument);
}
