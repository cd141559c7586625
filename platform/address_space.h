#pragma once
// Large address-space reservations with no access, parts of which are then made usable.

#include <cstddef>
#include <cstdint>

namespace psp {

// Reserves `size` bytes of address space with no access rights; null on failure.
uint8_t* reserve_address_space(size_t size);
// Makes [start, start + size) readable and writable (zero-filled); false on failure.
bool commit_read_write(uint8_t* start, size_t size);

}  // namespace psp
