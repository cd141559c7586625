#pragma once
// Calls that are answered without doing anything, counted by name for the bug report.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace psp::hle {

using StubCounts = std::map<std::string, uint64_t, std::less<>>;

void count_stub(std::string_view name);
// In name order, as the report lists them.
const StubCounts& stub_counts();
void clear_stub_counts();

}  // namespace psp::hle
