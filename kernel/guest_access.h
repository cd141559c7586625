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

// The first address of [address, address + size) that lies outside guest memory faults.
inline void check_guest_range(uint32_t address, uint64_t size) {
    if (guest_range_valid(address, size)) return;
    uint64_t probe = address;
    while (probe < uint64_t{address} + size && guest_range_valid(static_cast<uint32_t>(probe), 1)) {
        ++probe;
    }
    guest_fault(static_cast<uint32_t>(probe));
}

}  // namespace psp::hle
