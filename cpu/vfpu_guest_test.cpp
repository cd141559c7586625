// Guest programs that do real work on the VFPU (a matrix stack, lighting, colour conversion)
// print the same as their native builds, which do the same single-precision maths in C.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cpu/guest_runner.h"

namespace psp {
namespace {

// Standard output of one of the build's own native programs (a fixed path, no arguments).
std::string native_output(const std::string& path) {
    FILE* pipe = popen(path.c_str(), "r");
    if (pipe == nullptr) return "cannot start " + path;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    if (pclose(pipe) != 0) text += "\n(native program failed)";
    return text;
}

struct Program {
    const char* name;
    const char* module;
    const char* native;
};

class VfpuGuestPrograms : public ::testing::TestWithParam<Program> {};

TEST_P(VfpuGuestPrograms, MatchTheirNativeBuild) {
    const Program& p = GetParam();
    GuestProgram program;
    std::string error;
    ASSERT_TRUE(load_guest_program(p.module, program, error)) << error;
    const std::string expected = native_output(p.native);
    ASSERT_GT(expected.size(), 100u) << expected;
    EXPECT_EQ(run_guest_program(program), expected);
}

INSTANTIATE_TEST_SUITE_P(
    All, VfpuGuestPrograms,
    ::testing::Values(Program{"matrix_stack", TESSARA_VFPU_MATRIX_STACK_MODULE, TESSARA_VFPU_MATRIX_STACK_NATIVE},
                      Program{"lighting", TESSARA_VFPU_LIGHTING_MODULE, TESSARA_VFPU_LIGHTING_NATIVE},
                      Program{"colour", TESSARA_VFPU_COLOUR_MODULE, TESSARA_VFPU_COLOUR_NATIVE},
                      Program{"sums", TESSARA_VFPU_SUMS_MODULE, TESSARA_VFPU_SUMS_NATIVE}),
    [](const ::testing::TestParamInfo<Program>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace psp
