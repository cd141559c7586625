#pragma once
// Where the program's output goes, and the system information block that starts every run.

#include <filesystem>
#include <string>
#include <string_view>

namespace psp {

inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kLogFileName = "tessara.log";

// Standard output counts as valid when it is a regular file or a pipe: then the output stays
// there. Otherwise (a terminal, /dev/null, a socket, closed) both standard streams are sent to
// the log next to the program, which an exec child appends to and a fresh start empties first.
void open_log(bool is_exec_child);
bool standard_output_is_valid();

// The log file in use; empty when the output was left where it was or the file could not be
// opened.
const std::filesystem::path& log_path();

// "Tessara-Port 0.1.0 (built Dec 17 2026)", the system and the GPU, each line ending in "\n".
std::string system_information();
// The GPU line of later system information blocks (the bug report's).
void set_gpu_name(std::string name);
std::string format_system_information(std::string_view build_date, std::string_view kernel_release,
                                      std::string_view gpu);
// __DATE__ pads a one-digit day with a space ("Dec  7 2026"); this gives "Dec 7 2026".
std::string normalise_build_date(std::string_view date);

}  // namespace psp
