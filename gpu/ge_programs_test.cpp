// The display-list guest programs: each prints the order of its lists' signals, finishes and
// function results, which must be what the queue and command rules give (NAME.expected beside
// each).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "gpu/ge.h"
#include "kernel/kernel.h"
#include "kernel/test_boot.h"

namespace psp::hle {
namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GeProgram : public testing::TestWithParam<const char*> {};

TEST_P(GeProgram, PrintsTheOrderOfTheRules) {
    const std::string name = std::string("ge_") + GetParam();
    Kernel k;
    Ge ge;
    std::string error;
    ASSERT_TRUE(boot_test_module(k, guest_module_path("guest_" + name + ".prx"), {}, error))
        << error;
    register_ge();
    const TestRun run = run_test_module(k);
    EXPECT_EQ(run.last, SliceResult::Stopped);
    EXPECT_EQ(run.output,
              read_text(std::string(TESSARA_GE_PROGRAM_DIR) + "/" + name + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Ge, GeProgram, testing::Values("lists", "signals"));

}  // namespace
}  // namespace psp::hle
