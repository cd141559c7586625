// A real re-launch chain: a copy of the built program in a fresh folder runs the re-launch disc
// hidden, the game asks for its trial module, and the first process waits for the new one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/relaunch.h"

extern char** environ;

namespace psp {
namespace {

namespace fs = std::filesystem;

const std::string kInfoStart = "Tessara-Port 0.1.0 (built ";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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
        fs::copy_file(TESSARA_PROGRAM, program());
        fs::permissions(program(), fs::perms::owner_all);
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path program() const { return root_ / "program" / "tessara"; }
    fs::path log() const { return root_ / "program" / "tessara.log"; }

    // Standard output goes to `out` (a file here, or /dev/null), standard error to err.txt.
    int run(std::vector<std::string> args, const std::string& out) {
        args.insert(args.begin(), program().string());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string err = (root_ / "err.txt").string();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return exit_code_of_status(status);
    }

    std::string out_path() const { return (root_ / "out.txt").string(); }
    std::string out() const { return read_text(root_ / "out.txt"); }
    std::string err() const { return read_text(root_ / "err.txt"); }

    fs::path root_;
};

TEST_F(RelaunchProgramTest, HiddenRunWaitsForTheTrialWhichContinuesTheVblankCount) {
    const int code = run({"--hidden", "--frames", "90", TESSARA_RELAUNCH_DISC}, out_path());
    const std::string text = out();
    EXPECT_EQ(code, 0) << err();
    EXPECT_EQ(err(), "");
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
}

TEST_F(RelaunchProgramTest, HiddenChainReturnsTheExitCodeOfTheLastProcess) {
    // CROSS held when the first program looks makes the trial ask for a program no build knows,
    // whose boot fails in a third process.
    const int code = run({"--hidden", "--press", "CROSS@20:20", TESSARA_RELAUNCH_DISC}, out_path());
    const std::string text = out();
    EXPECT_EQ(code, 1) << text;
    EXPECT_EQ(err(),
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
    const int code = run({"--hidden", "--frames", "60", TESSARA_RELAUNCH_DISC}, "/dev/null");
    EXPECT_EQ(code, 0) << read_text(log());
    const std::string text = read_text(log());
    EXPECT_EQ(count_of(text, kInfoStart), 2u) << text;
    EXPECT_NE(text.find("[guest] main: 1 arguments"), std::string::npos) << text;
    EXPECT_NE(text.find("[guest] trial: 2 arguments: [trial] [forever]\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("played 60 vblanks ("), std::string::npos) << text;
}

}  // namespace
}  // namespace psp
