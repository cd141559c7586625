#pragma once
// Kernel callback objects. They are records only: nothing ever runs them, so the CB forms of the
// waiting calls wait exactly like the plain ones.

#include <cstdint>

#include "kernel/object.h"

namespace psp::hle {

struct Callback final : Object {
    uint32_t entry = 0;
    uint32_t argument = 0;
    uint32_t owner = 0;  // the creating thread's id, 0 without one
    uint32_t notify_count = 0;
    uint32_t notify_argument = 0;
    uint32_t spare = 0;
};

void register_callback_functions();

}  // namespace psp::hle
