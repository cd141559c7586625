#pragma once
// Test support for golden pictures: one golden guest program run live and recorded, so that
// tests can replay its display lists into another renderer.

#include <filesystem>
#include <string>

namespace psp::test {

// Runs guest_golden_NAME.prx under a fresh kernel, drawing with a one-thread software
// rasteriser while the display-list recorder writes `recording`. Video memory is cleared first
// and afterwards holds the program's picture. Empty on success, else what went wrong.
std::string record_golden_program(const std::string& name, const std::filesystem::path& recording);

}  // namespace psp::test
