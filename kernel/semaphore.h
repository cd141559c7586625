#pragma once
// Counting semaphores.

#include <cstdint>

#include "kernel/object.h"

namespace psp::hle {

// Waiters are served first come, first served; each keeps the count it asked for in its
// thread's wait count.
struct Semaphore final : Waitable {
    uint32_t attributes = 0;  // reported, not interpreted
    int32_t initial_count = 0;
    int32_t count = 0;
    int32_t maximum = 0;
};

void register_semaphore_functions();

}  // namespace psp::hle
