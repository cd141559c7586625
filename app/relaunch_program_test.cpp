// A real re-launch chain: a copy of the built program in a fresh folder runs the re-launch disc
// hidden, the game asks for its trial module, and the first process waits for the new one.
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/relaunch.h"
#include "testing/run_program.h"

namespace psp {
namespace {

namespace fs = std::filesystem;
using test::Output;
using test::read_text;

const std::string kInfoStart = "Tessara-Port 0.1.0 (built ";

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

struct PlayedLine {
    unsigned long long vblanks = 0;
    double seconds = 0;
};

// Every "played ..." line of the output, in order.
std::vector<PlayedLine> played_lines(const std::string& out) {
    std::vector<PlayedLine> lines;
    for (size_t at = out.find("played "); at != std::string::npos;
         at = out.find("played ", at + 1)) {
        PlayedLine line;
        if (std::sscanf(out.c_str() + at, "played %llu vblanks (%lf s", &line.vblanks,
                        &line.seconds) == 2) {
            lines.push_back(line);
        }
    }
    return lines;
}

class RelaunchProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessara-relaunch-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "program");
        test::copy_program(TESSARA_PROGRAM, program());
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path program() const { return root_ / "program" / "tessara"; }
    fs::path log() const { return root_ / "program" / "tessara.log"; }

    test::ProgramRun run(const std::vector<std::string>& args, Output how = Output::File) {
        return test::run_program(program(), args, root_ / "out.txt", root_ / "err.txt", how);
    }

    fs::path root_;
};

TEST_F(RelaunchProgramTest, HiddenRunWaitsForTheTrialWhichContinuesTheVblankCount) {
    const fs::path wav = root_ / "chain.wav";
    const test::ProgramRun r =
        run({"--hidden", "--frames", "90", "--wav", wav.string(), TESSARA_RELAUNCH_DISC});
    const std::string& text = r.out;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count_of(text, kInfoStart), 2u) << text;
    EXPECT_NE(text.find("[guest] main: 1 arguments, first disc0:/PSP_GAME/SYSDIR/EBOOT.BIN\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[kernel] sceKernelLoadExec(disc0:/PSP_GAME/USRDIR/X9/BONUS.PRX), 14 "
                        "bytes of arguments\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("still running"), std::string::npos) << text;
    // The trial gets the argument bytes, not its path.
    EXPECT_NE(text.find("[guest] trial: 2 arguments: [trial] [forever]\n"), std::string::npos)
        << text;

    // The child starts at the count where the parent ended and stops at --frames, having run
    // only the rest of them.
    const std::vector<PlayedLine> played = played_lines(text);
    ASSERT_EQ(played.size(), 2u) << text;
    EXPECT_GE(played[0].vblanks, 30u);
    EXPECT_LT(played[0].vblanks, 90u);
    EXPECT_EQ(played[1].vblanks, 90u);
    EXPECT_NEAR(played[1].seconds, static_cast<double>(90 - played[0].vblanks) * 0.016683, 0.11);
    EXPECT_LT(text.find("main: vcount"), text.find("trial: vcount"));

    // The child continues the parent's recording: one file of the guest time of both runs.
    const std::string recording = read_text(wav);
    ASSERT_GE(recording.size(), 44u);
    uint32_t data_bytes = 0;
    for (int i = 3; i >= 0; --i) {
        data_bytes = data_bytes << 8 | static_cast<uint8_t>(recording[40 + static_cast<size_t>(i)]);
    }
    EXPECT_EQ(data_bytes, recording.size() - 44);
    const double seconds = played[0].seconds + played[1].seconds;
    EXPECT_NEAR(static_cast<double>(data_bytes) / (44100.0 * 4.0), seconds, 0.11);
    EXPECT_GT(static_cast<double>(data_bytes) / (44100.0 * 4.0), 1.3);
}

TEST_F(RelaunchProgramTest, HiddenChainReturnsTheExitCodeOfTheLastProcess) {
    // CROSS held when the first program looks makes the trial ask for a program no build knows,
    // whose boot fails in a third process.
    const test::ProgramRun r = run({"--hidden", "--press", "CROSS@20:20", TESSARA_RELAUNCH_DISC});
    const std::string& text = r.out;
    EXPECT_EQ(r.exit_code, 1) << text;
    EXPECT_EQ(r.err,
              "The game asked for a program this build does not know:\n"
              "disc0:/PSP_GAME/USRDIR/X9/NONE.PRX\n");
    EXPECT_NE(text.find("[guest] trial: 2 arguments: [trial] [unknown]\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[kernel] sceKernelLoadExec(disc0:/PSP_GAME/USRDIR/X9/NONE.PRX), 0 "
                        "bytes of arguments\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(count_of(text, kInfoStart), 3u) << text;
    EXPECT_EQ(played_lines(text).size(), 2u) << text;
}

TEST_F(RelaunchProgramTest, WithoutAnOutputFileTheLogHoldsTheWholeChain) {
    const test::ProgramRun r =
        run({"--hidden", "--frames", "60", TESSARA_RELAUNCH_DISC}, Output::DevNull);
    EXPECT_EQ(r.exit_code, 0) << read_text(log());
    EXPECT_EQ(r.err, "") << "standard error goes to the log too";
    const std::string text = read_text(log());
    EXPECT_EQ(count_of(text, kInfoStart), 2u) << text;
    EXPECT_NE(text.find("[guest] main: 1 arguments"), std::string::npos) << text;
    EXPECT_NE(text.find("[guest] trial: 2 arguments: [trial] [forever]\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("played 60 vblanks ("), std::string::npos) << text;
}

TEST_F(RelaunchProgramTest, ShownRunExitsOnceTheChildHasStarted) {
    // The child outlives its parent; as the subreaper this test collects it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const test::ProgramRun r =
        run({"--fast", "--mute", "--sw", "--frames", "60", TESSARA_RELAUNCH_DISC});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    int status = 0;
    const pid_t child = waitpid(-1, &status, 0);
    ASSERT_GT(child, 0);
    EXPECT_EQ(exit_code_of_status(status), 0);
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "one child only";

    const std::string text = read_text(root_ / "out.txt");
    EXPECT_NE(text.find("[guest] trial: 2 arguments: [trial] [forever]\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("played 60 vblanks ("), std::string::npos) << text;
    EXPECT_EQ(count_of(text, kInfoStart), 2u) << text;
}

}  // namespace
}  // namespace psp
