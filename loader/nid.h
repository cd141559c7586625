#pragma once
// NIDs: the 32-bit numbers by which modules name the system functions they import.

#include <cstdint>
#include <optional>
#include <string_view>

namespace psp {

// The first four bytes of the SHA-1 of the name, read as a little-endian u32.
uint32_t nid_of(std::string_view name);

// The well-known function name for a NID, for logs; none when no listed name gives it.
std::optional<std::string_view> known_name(uint32_t nid);

}  // namespace psp
