#pragma once
// The built-in list of well-known PSP function and entry-point names behind known_name.

#include <span>
#include <string_view>

namespace psp {

// In list order: when two names share a NID, the earlier one is the known name.
std::span<const std::string_view> known_names();

}  // namespace psp
