#pragma once
// Starting a built program as a child process from a test, the way a user would from a shell.

#include <filesystem>
#include <string>
#include <vector>

namespace psp::test {

// Where the child's standard output goes; standard input is always /dev/null. Terminal is a
// pseudo-terminal that takes both standard output and standard error (read into `out`).
enum class Output { File, Pipe, DevNull, Closed, Terminal };

struct ProgramRun {
    int exit_code = -1;  // -1 when it could not start or did not exit normally
    std::string out;     // standard output when it went to a file, a pipe or a terminal
    std::string err;
};

// Changes to the child's environment: "NAME=value" sets a variable, "NAME" removes it.
using Environment = std::vector<std::string>;

// Runs `program` with `args` and waits for it. Standard error goes to `err_file` (but for
// Output::Terminal), standard output to `out_file` when `how` is Output::File; both are read back
// afterwards. The child never sees the user's real files: XDG_DATA_HOME points into the
// program's folder, SDL's video is the offscreen one and no display is named, unless `environment` says otherwise.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& out_file, const std::filesystem::path& err_file,
                       Output how = Output::File, const Environment& environment = {});

// Puts a runnable copy of `program` at `copy`, in portable mode (with "portable.txt" beside it)
// unless `portable` is false, so the files it keeps are the test's.
void copy_program(const std::filesystem::path& program, const std::filesystem::path& copy,
                  bool portable = true);

std::string read_text(const std::filesystem::path& path);

// What a guest program printed in a run's standard output: the lines after the boot's and before
// the exit's (the whole output when either is missing).
std::string guest_part(const std::string& out);

}  // namespace psp::test
