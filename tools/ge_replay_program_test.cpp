// The display-list recording end to end: the program records the demo disc's lists with
// --ge-record, and tessara-ge-replay replays the file without the game and prints what it drew.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "testing/run_program.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

class GeReplayProgram : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessara-ge-replay-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "program");
        // The program keeps its settings and log beside itself: a copy keeps them here.
        test::copy_program(TESSARA_PROGRAM, root / "program" / "tessara");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    test::ProgramRun run(const fs::path& program, const std::vector<std::string>& args) {
        return test::run_program(program, args, root / "out.txt", root / "err.txt");
    }

    fs::path root;
};

TEST_F(GeReplayProgram, DemoRecordingReplaysItsDraws) {
    const fs::path recording = root / "demo.rec";
    const test::ProgramRun recorded =
        run(root / "program" / "tessara",
            {"--hidden", "--frames", "3", "--ge-record", recording.string(), TESSARA_DEMO_DISC});
    ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
    ASSERT_TRUE(fs::exists(recording));

    const test::ProgramRun replayed = run(TESSARA_GE_REPLAY, {recording.string()});
    EXPECT_EQ(replayed.exit_code, 0) << replayed.err;
    // Each frame's list: the panel's clear, the floor, the cube and the glass.
    EXPECT_TRUE(
        replayed.out.starts_with("draw 1: frame buffer 0x04000000, through, clear\n"
                                 "  sprite (48.00, 72.00, 65535;"))
        << replayed.out.substr(0, 200);
    EXPECT_NE(replayed.out.find("draw 2: frame buffer 0x04000000, texture 0x"), std::string::npos);
    EXPECT_NE(replayed.out.find(" format 5 32x32\n  triangle "), std::string::npos);
    EXPECT_NE(replayed.out.find("\n12 draws, "), std::string::npos) << replayed.out;
    EXPECT_TRUE(replayed.out.ends_with(" primitives, 3 lists\n"));
}

TEST_F(GeReplayProgram, WhatIsNotARecordingIsRefused) {
    const test::ProgramRun disc = run(TESSARA_GE_REPLAY, {TESSARA_DEMO_DISC});
    EXPECT_EQ(disc.exit_code, 1);
    EXPECT_EQ(disc.err, std::string(TESSARA_DEMO_DISC) + ": not a GE recording\n");
    const test::ProgramRun missing = run(TESSARA_GE_REPLAY, {(root / "none.rec").string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("cannot open "), std::string::npos) << missing.err;
    EXPECT_EQ(run(TESSARA_GE_REPLAY, {}).exit_code, 2);
}

}  // namespace
}  // namespace psp
