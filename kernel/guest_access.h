#pragma once
// Guest memory accesses made on the game's behalf: an address outside guest memory is the fatal
// guest fault, never a host access.

#include <cstdint>

#include "cpu/guest_memory.h"

namespace psp::hle {

inline uint32_t checked_read32(uint32_t address) {
    if (!guest_range_valid(address, 4)) guest_fault(address);
    return read32(address);
}

inline void checked_write32(uint32_t address, uint32_t value) {
    if (!guest_range_valid(address, 4)) guest_fault(address);
    write32(address, value);
}

}  // namespace psp::hle
