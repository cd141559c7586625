#pragma once
// Fixed-size pools: a count of equal blocks in one memory block of user memory.

#include <cstdint>
#include <vector>

#include "kernel/object.h"

namespace psp::hle {

// Each waiter keeps the pointer that receives its block.
struct Fpl final : Waitable {
    uint32_t attributes = 0;
    uint32_t block_size = 0;  // a multiple of 4
    uint32_t block_count = 0;
    uint32_t base = 0;  // block i lies at base + i * block_size
    uint32_t memory_block_id = 0;
    std::vector<bool> in_use;
};

inline constexpr uint32_t kFplFromHighEnd = 0x4000;

void register_fpl_functions();

}  // namespace psp::hle
