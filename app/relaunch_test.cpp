/*
 * Checks the argument list that a process hands to its successor, and how the successor's end
 * becomes an exit code. Most tests build the list with relaunch_arguments and compare it word by
 * word, or feed it to parse_command_line to see that the child understands what the parent meant.
 * No process is started for these, so the disc paths need not exist. The last test calls
 * relaunch_program with a file that cannot be started. kIso, kTrial and kState are shared
 * constants, and child_list spells out the list they lead to.
 */
#include "app/relaunch.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "settings/settings.h"

namespace psp {
namespace {

using Args = std::vector<std::string>;

const std::string kIso = "/discs/game.iso";
const std::string kTrial = "disc0:/PSP_GAME/USRDIR/X9/BONUS.PRX";

// Without bytes the request has no arguments, and the list then has no --exec-args pair.
hle::ExecRequest request_of(std::string path, std::vector<uint8_t> bytes = {}) {
    return {std::move(path), std::move(bytes)};
}

// The rectangle is left, top, right, bottom. With the windowed state it becomes "10,20,970,564,0".
const RelaunchState kState{1234, {10, 20, 970, 564}, false};

// The child's list for the trial request in kState: the program name, the disc image, the kept
// options, then the exec options.
Args child_list(const Args& kept) {
    Args args{"tessara", kIso};
    args.insert(args.end(), kept.begin(), kept.end());
    // The exec options come last, so a kept option that lacked its value would swallow "--exec".
    // These literals must change together with kState.
    args.insert(args.end(),
                {"--exec", kTrial, "--exec-frame", "1234", "--exec-window", "10,20,970,564,0"});
    return args;
}

TEST(RelaunchArguments, Table) {
    struct Case {
        const char* what;
        Args own;
        Args kept;
    };
    // `own` is what the parent was started with and `kept` what must remain between the disc image
    // and the exec options. Images and the parent's own exec options are dropped from it.
    const Case cases[] = {
        {"the disc image stands once, second, and --scale keeps its value",
         {kIso, "--scale", "3", "--hidden"},
         {"--scale", "3", "--hidden"}},
        {"a second re-launch drops the child's own four options and their values",
         {kIso, "--mute", "--exec", "disc0:/PSP_GAME/SYSDIR/EBOOT.BIN", "--exec-frame", "60",
          "--exec-args", "0a0b", "--exec-window", "1,2,3,4,1", "--fast"},
         {"--mute", "--fast"}},
        {"a value that looks like an exec option stays with its option",
         {"--nick", "--exec", kIso, "--wav", "--exec-frame"},
         {"--nick", "--exec", "--wav", "--exec-frame"}},
        {"an unknown option beginning with --exec takes no value with it",
         {"--exec-later", "--scale", "4", kIso},
         {"--exec-later", "--scale", "4"}},
        {"an earlier disc image argument is not passed on to win in the child",
         {"/discs/old.iso", kIso, "--frames", "90"},
         {"--frames", "90"}},
        {"a stored disc image (none on the command line) still comes second",
         {"--hidden"},
         {"--hidden"}},
        {"a value option in last place keeps its empty value, so it takes nothing after it",
         {kIso, "--nick"},
         {"--nick", ""}},
        {"an exec option in last place goes alone", {kIso, "--exec"}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relaunch_arguments(c.own, kIso, request_of(kTrial), kState), child_list(c.kept))
            << c.what;
    }
}

TEST(RelaunchArguments, ArgumentBytesAsLowerCaseHexAfterTheFrame) {
    const RelaunchState state{0, {-1920, -8, 0, 536}, true};
    // Quotes, spaces and backslashes stay as they are, because the words go to the child as an
    // argument array and no shell reads them.
    const Args args = relaunch_arguments(
        {}, kIso, request_of("disc0:/a \"b\" \\c", {0x00, 0xAB, 0x7F, 0x10}), state);
    // A count of 0 is still written, negative coordinates keep their sign, and the last 1 means
    // fullscreen.
    const Args expected{
        "tessara", kIso,          "--exec",   "disc0:/a \"b\" \\c", "--exec-frame",
        "0",       "--exec-args", "00ab7f10", "--exec-window",      "-1920,-8,0,536,1"};
    EXPECT_EQ(args, expected);
}

// What the child reads back from the list is what the parent had and what it was told.
TEST(RelaunchArguments, TheChildParsesWhatTheParentMeant) {
    const RelaunchState state{777, {-5, 6, 475, 278}, true};
    const std::vector<uint8_t> bytes{'o', 'n', 'e', 0, 0xFF};
    // Has two traps: an older image that must not win in the child, and a nickname that looks like
    // an exec option. The module path "--scale" below is a third.
    const Args own{"/discs/old.iso", kIso, "--scale", "3", "--nick", "--exec", "--hidden"};
    const Args child = relaunch_arguments(own, kIso, request_of("--scale", bytes), state);
    // The parser expects the arguments after the program name, so the first word is skipped.
    const CommandLineOptions parsed = parse_command_line(std::span(child).subspan(1), Settings{});
    EXPECT_EQ(parsed.disc_image, kIso);
    EXPECT_EQ(parsed.module_path, "--scale");
    EXPECT_TRUE(parsed.is_exec_child);
    EXPECT_EQ(parsed.start_vblank, 777u);
    EXPECT_EQ(parsed.module_args, bytes);
    EXPECT_EQ(parsed.window_rect, (WindowRect{-5, 6, 475, 278}));
    EXPECT_TRUE(parsed.start_fullscreen);
    EXPECT_EQ(parsed.scale, 3);
    EXPECT_EQ(parsed.nick, "--exec");
    EXPECT_TRUE(parsed.hidden);
}

TEST(RelaunchArguments, AStoredImageThatLooksLikeAnOptionIsWrittenAsAPath) {
    const Args own{"--hidden"};
    const Args args = relaunch_arguments(own, "--odd.iso", request_of(kTrial), kState);
    // Stops here if the list is too short, since args[1] is read next.
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[1], "./--odd.iso");
    const CommandLineOptions parsed = parse_command_line(std::span(args).subspan(1), Settings{});
    EXPECT_EQ(parsed.disc_image, "./--odd.iso");
}

TEST(RelaunchArguments, HexBytes) {
    EXPECT_EQ(hex_bytes({}), "");
    // 0x00 and 0x09 show that each byte keeps its leading zero; otherwise the digits could not be
    // split back into pairs.
    const std::vector<uint8_t> bytes{0x00, 0x09, 0x0A, 0xF0, 0xFF};
    EXPECT_EQ(hex_bytes(bytes), "00090af0ff");
}

TEST(Relaunch, ExitCodeOfAWaitStatus) {
    EXPECT_EQ(exit_code_of_status(0), 0);
    // On Linux a wait status holds the exit code in bits 8 to 15 and the ending signal in the low
    // bits. 3 << 8 is thus a normal exit with 3, and a bare SIGSEGV (11) gives 139.
    EXPECT_EQ(exit_code_of_status(3 << 8), 3);
    EXPECT_EQ(exit_code_of_status(SIGSEGV), 128 + SIGSEGV);
}

TEST(Relaunch, AProgramThatCannotStartIsExitCodeOneWithItsText) {
    ::testing::internal::CaptureStderr();
    // Hidden is true, but the failed start returns before any wait, so no child is left to
    // collect.
    const int code = relaunch_program("/nonexistent/tessara", {}, kIso, request_of(kTrial),
                                      RelaunchState{}, true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    // Error 2 is ENOENT on Linux. The text names the module the game asked for, not the program
    // file that was not found.
    EXPECT_EQ(err, "cannot start " + kTrial + ": error 2\n");
}

}  // namespace
}  // namespace psp
