#pragma once
// Starting a built program as a child process from a test, the way a user would from a shell.

#include <filesystem>
#include <string>
#include <vector>

namespace psp::test {

// Where the child's standard output goes; standard input is always /dev/null.
enum class Output { File, Pipe, DevNull, Closed };

struct ProgramRun {
    int exit_code = -1;  // -1 when it could not start or did not exit normally
    std::string out;     // standard output when it went to a file or a pipe
    std::string err;
};

// Runs `program` with `args` and waits for it. Standard error always goes to `err_file`,
// standard output to `out_file` when `how` is Output::File; both are read back afterwards.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& out_file, const std::filesystem::path& err_file,
                       Output how = Output::File);

// Puts a runnable copy of `program` at `copy`, so the files it keeps beside itself are the test's.
void copy_program(const std::filesystem::path& program, const std::filesystem::path& copy);

std::string read_text(const std::filesystem::path& path);

// What a guest program printed in a run's standard output: the lines after the boot's and before
// the exit's (the whole output when either is missing).
std::string guest_part(const std::string& out);

}  // namespace psp::test
