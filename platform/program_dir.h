#pragma once
// The folder of the program's own file, where its own files (the demo disc) are found, and the
// user's Tessara folder, where it keeps the settings, the log, the saves and the rest.

#include <filesystem>
#include <string>
#include <string_view>

namespace psp {

// The directory of /proc/self/exe, read once.
const std::filesystem::path& program_dir();

// A file with this name next to the program makes the program's folder the Tessara folder.
inline constexpr const char* kPortableMarker = "portable.txt";

// Where the user's files live: the program's folder in portable mode, otherwise
// $XDG_DATA_HOME/tessara, or ~/.local/share/tessara when that is unset or not absolute. Empty
// when no home folder is known. Null arguments stand for unset variables.
std::filesystem::path choose_data_dir(const std::filesystem::path& program_folder, bool portable,
                                      const char* xdg_data_home, const char* home);

// The Tessara folder of this process, decided once.
const std::filesystem::path& data_dir();
bool is_portable();

// Creates the Tessara folder when it is missing; false with the reason when that fails.
bool create_data_dir(std::string& error);

// One of the program's own files: next to the program (a build folder, a portable copy) or in
// the install prefix's share/tessara beside bin/.
std::filesystem::path own_file(std::string_view name);

}  // namespace psp
