// The controller end to end: the built program runs a guest disc hidden, with presses scheduled
// on the command line, and the guest prints what its reads see each frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

using test::ProgramRun;

// A copy of the program in a fresh folder, so the files it keeps beside itself are its own.
class CtrlProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessara-ctrl-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        test::copy_program(TESSARA_PROGRAM, root_ / "tessara");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    ProgramRun run(const std::vector<std::string>& args) {
        return test::run_program(root_ / "tessara", args, root_ / "out.txt", root_ / "err.txt");
    }

    fs::path root_;
};

// What the guest prints: its checks of the records, then one line per frame read.
std::string expected_output(unsigned (*buttons_at)(unsigned vcount)) {
    std::string text =
        "sampling 0 0\n"
        "peek 0: 1, next record untouched 1\n"
        "peek 3: 3, identical 1, fourth untouched 1, reserved zero 1\n"
        "reads at vcount 0 0 1\n";
    for (unsigned vcount = 2; vcount < 26; ++vcount) {
        char line[64];
        std::snprintf(line, sizeof line, "vcount %u buttons 0x%04X stick 128 128\n", vcount,
                      buttons_at(vcount));
        text += line;
    }
    return text + "[kernel] sceKernelExitGame\n";
}

// A hidden run reads no keys or pads: only the scheduled presses reach the game, each in the
// reads of exactly its vblanks, OR'ed together where they overlap.
TEST_F(CtrlProgramTest, HiddenRunSeesOnlyTheScheduledPressesFramePerFrame) {
    const ProgramRun r =
        run({"--hidden", "--press", "CROSS@10", "--press", "START@12:2", TESSARA_CTRL_DISC});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string expected = expected_output([](unsigned vcount) -> unsigned {
        unsigned bits = 0;
        if (vcount >= 10 && vcount < 16) bits |= 0x4000;  // six vblanks when no count is given
        if (vcount >= 12 && vcount < 14) bits |= 0x0008;
        return bits;
    });
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
}

TEST_F(CtrlProgramTest, WithoutPressesEveryReadIsEmptyAndCentred) {
    const ProgramRun r = run({"--hidden", TESSARA_CTRL_DISC});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(expected_output([](unsigned) { return 0u; })), std::string::npos) << r.out;
}

}  // namespace
}  // namespace psp
