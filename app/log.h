#pragma once
// Where the program's output goes, and the system information block that starts every run.

#include <filesystem>
#include <string>
#include <string_view>

namespace psp {

inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kLogFileName = "tessara.log";

enum class OutputKind { Terminal, FileOrPipe, Other };
// What standard output is: a terminal, a regular file or a pipe, or anything else (/dev/null, a
// socket, closed, a desktop launcher's nothing).
OutputKind standard_output_kind();

// To a file or a pipe the output stays there. On a terminal it goes on appearing there and is
// written to the log in the Tessara folder as well; otherwise both standard streams go to that
// log only. An exec child appends to the log and a fresh start empties it first.
void open_log(bool is_exec_child);
// Ends the copying to the terminal: both streams go straight to the terminal again and, when
// `wait` is set, the copy is waited for, so every line is out before the shell prompt returns. A
// re-launched process that shares the copy keeps it going, so its parent does not wait for it.
void close_log(bool wait);

// The log file in use; empty when the output was left where it was or the file could not be
// opened.
const std::filesystem::path& log_path();

// "Tessara-Port 0.1.0 (built Dec 17 2026)", the system and the GPU, each line ending in "\n".
std::string system_information();
// The GPU line of system information blocks from now on: the OpenGL renderer's name, cut to at
// most 127 bytes before a character; "unknown" while it is empty.
void set_gpu_name(std::string name);
std::string format_system_information(std::string_view build_date, std::string_view kernel_release,
                                      std::string_view gpu);
// __DATE__ pads a one-digit day with a space ("Dec  7 2026"); this gives "Dec 7 2026".
std::string normalise_build_date(std::string_view date);

}  // namespace psp
