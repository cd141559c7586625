// Differential test: C programs built natively and as guest modules print the same text when the
// guest build runs through the real loader and the interpreter.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cpu/guest_runner.h"

namespace psp {
namespace {

// Standard output of a host program started without a shell.
std::string output_of(const std::string& path) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "\n(native program failed)";
    return text;
}

struct ProgramPair {
    const char* name;
    const char* module;
    const char* native;
};

class GuestMatchesNative : public ::testing::TestWithParam<ProgramPair> {};

TEST_P(GuestMatchesNative, SameOutput) {
    const ProgramPair& pair = GetParam();
    GuestProgram program;
    std::string error;
    ASSERT_TRUE(load_guest_program(pair.module, program, error)) << error;
    const std::string native = output_of(pair.native);
    ASSERT_FALSE(native.empty());
    EXPECT_EQ(run_guest_program(program), native);
}

INSTANTIATE_TEST_SUITE_P(Programs, GuestMatchesNative,
                         ::testing::Values(ProgramPair{"mixed_work", TESSARA_DIFF_MIXED_WORK_MODULE,
                                                       TESSARA_DIFF_MIXED_WORK_NATIVE}),
                         [](const ::testing::TestParamInfo<ProgramPair>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace psp
