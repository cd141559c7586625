#pragma once
// The folder of the program's own file, where it keeps its settings, log, saves and fonts.

#include <filesystem>

namespace psp {

// The directory of /proc/self/exe, read once.
const std::filesystem::path& program_dir();

}  // namespace psp
