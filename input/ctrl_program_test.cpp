// The controller end to end: the built program runs a guest disc hidden, with presses scheduled
// on the command line, and the guest prints what its reads see each frame.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace psp {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int exit_code = -1;
    std::string out, err;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A copy of the program in a fresh folder, so the files it keeps beside itself are its own.
class CtrlProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessara-ctrl-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::copy_file(TESSARA_PROGRAM, root_ / "tessara");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    ProgramRun run(std::vector<std::string> args) {
        args.insert(args.begin(), (root_ / "tessara").string());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const fs::path out = root_ / "out.txt", err = root_ / "err.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ProgramRun r;
        if (spawned != 0) return r;
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
        r.out = read_text(out);
        r.err = read_text(err);
        return r;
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
