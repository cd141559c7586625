// The program as a user runs it: a copy of the built program in a fresh folder, started as a
// child process, so the settings and the log it keeps in its (portable) folder are its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program_fixture.h"
#include "disc/disc_image.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

// Standard error is compared with this whole text, so one extra line there fails the test. It goes
// with exit code 2.
const std::string kNoDisc = "no disc image given\n";
// Stops before the build details, which differ between builds. The line comes once per process
// start, so counting it in a log counts the starts.
const std::string kInfoStart = "Tessara-Port 0.1.0 (built ";

using test::guest_disc;
using test::Output;
using test::read_text;
using test::write_text;
using Outcome = test::ProgramRun;
using ProgramTest = test::ProgramFolderTest;

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The tests match this with ends_with, so nothing may be printed after it. Seconds are rounded to
// one decimal. The casts are needed because uint64_t need not be the type that %llu reads.
std::string shutdown_line(uint64_t vblanks, double guest_seconds, uint64_t frames_shown) {
    char line[128];
    std::snprintf(line, sizeof line, "played %llu vblanks (%.1f s of guest time), %llu frames shown\n",
                  static_cast<unsigned long long>(vblanks), guest_seconds,
                  static_cast<unsigned long long>(frames_shown));
    return line;
}

// Takes the expected reason from DiscImage itself, so a reworded message needs no change here. A
// path that does open fails the calling test, which still goes on.
std::string open_error(const std::string& path) {
    DiscImage disc;
    std::string error;
    EXPECT_FALSE(disc.open(path, error));
    return error;
}

TEST_F(ProgramTest, VersionWinsAndPrintsBeforeAnythingElse) {
    for (Output how : {Output::File, Output::DevNull}) {
        // --version stands where --scale takes its value and behind a disc image, and must still
        // be acted on.
        Outcome r = run({"game.iso", "--scale", "--version", "--hidden"}, how);
        EXPECT_EQ(r.exit_code, 0);
        if (how == Output::File) EXPECT_EQ(r.out, "Tessara-Port 0.1.0\n");
        EXPECT_EQ(r.err, "");
        // With output to the null device an ordinary start creates a log, so its absence in that
        // round shows that the version is printed before any log is opened.
        EXPECT_FALSE(fs::exists(log()));
        EXPECT_FALSE(fs::exists(ini()));
    }
}

TEST_F(ProgramTest, NoDiscImage) {
    Outcome r = run({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, kNoDisc);
    EXPECT_TRUE(r.out.starts_with(kInfoStart)) << r.out;
    // Three line ends are the whole output of a start that gets no further.
    EXPECT_EQ(count_of(r.out, "\n"), 3u) << r.out;
    EXPECT_FALSE(fs::exists(ini()));
}

TEST_F(ProgramTest, MissingImageGivesTheFullText) {
    std::string path = (root_ / "missing.iso").string();
    // --scale 3 gives the run something to save, so the missing settings file is a real result of
    // the failed start.
    Outcome r = run({path, "--scale", "3"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Cannot read the disc image:\n" + path + "\n\n" + open_error(path) + "\n");
    EXPECT_FALSE(fs::exists(ini())) << "a failed start stores nothing";
}

TEST_F(ProgramTest, ImagesThatAreNotIso9660AreRefused) {
    fs::path zeros = root_ / "zeros.iso";
    // 64 KiB is 32 sectors of 2048 bytes, past sector 16 where ISO 9660 volume descriptors begin.
    // This image is therefore refused for its content, while the next two are too short.
    write_text(zeros, std::string(64 * 1024, '\0'));
    fs::path tiny = root_ / "tiny.iso";
    write_text(tiny, "x");
    fs::path empty = root_ / "empty.iso";
    write_text(empty, "");
    // root_ is a folder, so opening something other than a regular file is covered too. Only the
    // fixed start and the final line end are checked, which leaves the reason open for each case.
    for (const fs::path& path : {zeros, tiny, empty, root_}) {
        Outcome r = run({path.string()});
        EXPECT_EQ(r.exit_code, 1) << path;
        EXPECT_TRUE(r.err.starts_with("Cannot read the disc image:\n" + path.string() + "\n\n"))
            << r.err;
        EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    }
}

TEST_F(ProgramTest, GoodImageSavesOnlyWhatTheCommandLineGave) {
    const std::string iso = guest_disc("boot_args_disc");
    Outcome r = run({iso, "--sw", "--mute", "--scale", "3"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("[session] TPRT00001, interpreted code\n"), std::string::npos) << r.out;

    ASSERT_TRUE(fs::exists(ini()));
    // Everything but the image and the scale must read back as its default, so --sw and --mute may
    // leave no mark in the stored settings.
    Settings expected;
    expected.iso = iso;
    expected.scale = 3;
    EXPECT_EQ(stored_settings(), expected);
    EXPECT_EQ(read_text(ini()).find("renderer=software"), std::string::npos);

    // The stored image is used when no launcher is wanted.
    Outcome again = run({"--no-launcher", "--volume", "20"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    // Builds on the first run's values: the second save must add the volume and keep the image and
    // scale already stored.
    expected.volume = 20;
    EXPECT_EQ(stored_settings(), expected);
}

TEST_F(ProgramTest, BootFailureGivesItsTextAndStoresNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Both discs can be opened and the failure comes at boot: the first is the wrong game, the
    // second is asked for an unknown module.
    const Case cases[] = {
        {{guest_disc("boot_other_game_disc"), "--scale", "3"},
         "This is a disc of another game: Sparkfall (ULES01234).\n\nTessara is needed; the "
         "tested release is the European one, UCXS07310.\n"},
        {{guest_disc("boot_args_disc"), "--exec", "disc0:/PSP_GAME/USRDIR/x.prx"},
         "The game asked for a program this build does not know:\ndisc0:/PSP_GAME/USRDIR/x.prx\n"},
    };
    for (const Case& c : cases) {
        // The run is not hidden on purpose. A hidden run saves nothing anyway, so the check for
        // the settings file would prove nothing.
        Outcome r = run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(ini()));
    }
}

TEST_F(ProgramTest, HiddenRunWithFramesRunsTheThreadsAndEnds) {
    Outcome r = run({"--hidden", "--frames", "120", guest_disc("boot_stay_disc")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("[session] TPRT00001, interpreted code\n[guest] worker running\n"
                         "[guest] main waits\n"),
              std::string::npos)
        << r.out;
    // 120 vblanks of about 16.683 ms are 2.002 s, printed as 2.0. This disc shows no frames.
    EXPECT_TRUE(r.out.ends_with(shutdown_line(120, 2.0, 0))) << r.out;
    EXPECT_FALSE(fs::exists(ini()));
}

TEST_F(ProgramTest, GameThatExitsEndsTheRun) {
    Outcome r = run({"--hidden", guest_disc("boot_args_disc")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The path has 32 characters and its terminating zero makes 33 bytes.
    EXPECT_NE(r.out.find("[guest] argv[0]=disc0:/PSP_GAME/SYSDIR/EBOOT.BIN\n"
                         "[guest] 1 arguments, 33 bytes\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[guest] worker ended with 7\n[kernel] sceKernelExitGame\n"),
              std::string::npos)
        << r.out;
    // No --frames is given: the game's own exit ends the run, before the first vblank is counted.
    EXPECT_TRUE(r.out.ends_with(shutdown_line(0, 0.0, 0))) << r.out;
}

TEST_F(ProgramTest, ExecOptionsChooseTheModuleItsArgumentsAndTheStartCount) {
    // The 16 hex digits are eight bytes holding two zero-ended strings. The guest must count two
    // arguments, so the module path is not put in front of them.
    Outcome trial = run({"--hidden", guest_disc("boot_trial_disc"), "--exec",
                         "disc0:/PSP_GAME/USRDIR/X9/BONUS.PRX", "--exec-args", "6f6e650074776f00"});
    EXPECT_EQ(trial.exit_code, 0) << trial.err;
    EXPECT_NE(trial.out.find("[guest] trial module: 2 arguments, first one\n"), std::string::npos)
        << trial.out;

    Outcome counted = run({"--hidden", guest_disc("boot_stay_disc"), "--exec",
                           "disc0:/PSP_GAME/SYSDIR/EBOOT.BIN", "--exec-frame", "100", "--frames",
                           "130"});
    EXPECT_EQ(counted.exit_code, 0) << counted.err;
    // --frames is compared with the running count, which starts at 100 here. Only 30 vblanks are
    // played, and 30 times 16.683 ms gives 0.5 s, while the line reports the total of 130.
    EXPECT_TRUE(counted.out.ends_with(shutdown_line(130, 0.5, 0))) << counted.out;
}

TEST_F(ProgramTest, EveryThreadWaitingForeverEndsWithTheThreadDump) {
    // Without --frames only the detection of the deadlock can end this run; if that broke, the
    // program would not return by itself.
    Outcome r = run({"--hidden", guest_disc("boot_stuck_disc")});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(r.err.starts_with("the game stopped: every thread waits forever\nthreads:\n"))
        << r.err;
    EXPECT_NE(r.err.find("module_start"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" for semaphore"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("[guest] waiting forever\n"), std::string::npos) << r.out;
    // Output after the wait would mean that the semaphore wait had been released instead of
    // reported.
    EXPECT_EQ(r.out.find("[guest] woken"), std::string::npos) << r.out;
}

TEST_F(ProgramTest, TraceOptionPrintsTheSystemCalls) {
    Outcome r = run({"--hidden", "--trace", guest_disc("boot_args_disc")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(" module_start sceKernelCreateThread("), std::string::npos) << r.out;
}

TEST_F(ProgramTest, DemoDiscRunsAndShowsFrames) {
    Outcome r = run({"--hidden", "--frames", "5", TESSARA_DEMO_DISC});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Hello from the Tessara-Port demo disc!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[guest] demo: drawing 480x272 frames"), std::string::npos) << r.out;
    // The demo offers one picture per vertical blank.
    EXPECT_NE(r.out.find("played 5 vblanks (0.1 s of guest time), "), std::string::npos) << r.out;
    // The leading comma matters: without it "10 frames shown" would match as well. The exact
    // number of frames is left open.
    EXPECT_EQ(r.out.find(", 0 frames shown"), std::string::npos) << r.out;
}

TEST_F(ProgramTest, LogFileOnlyWithoutAFileOrPipeForOutput) {
    std::string missing = (root_ / "missing.iso").string();
    struct Case {
        Output how;
        bool log_expected;
    };
    for (Case c : {Case{Output::File, false}, Case{Output::Pipe, false},
                   Case{Output::DevNull, true}, Case{Output::Closed, true}}) {
        std::error_code ec;
        // A log left by an earlier round would pass for one written by this run. The error_code
        // form does not throw if the removal fails.
        fs::remove(log(), ec);
        Outcome r = run({missing}, c.how);
        EXPECT_EQ(r.exit_code, 1);
        ASSERT_EQ(fs::exists(log()), c.log_expected) << static_cast<int>(c.how);
        // With a log both streams end up in that one file, so both checks read it.
        std::string out = c.log_expected ? read_text(log()) : r.out;
        std::string err = c.log_expected ? read_text(log()) : r.err;
        EXPECT_TRUE(out.starts_with(kInfoStart)) << out;
        EXPECT_NE(err.find("Cannot read the disc image:\n" + missing), std::string::npos) << err;
        if (c.log_expected) EXPECT_EQ(r.err, "") << "standard error goes to the log too";
    }
}

TEST_F(ProgramTest, ExecChildAppendsToTheLogAndAFreshStartEmptiesIt) {
    std::string missing = (root_ / "missing.iso").string();
    run({missing}, Output::DevNull);
    run({missing}, Output::DevNull);
    // Two fresh starts leave one start line, as the second emptied the log of the first.
    EXPECT_EQ(count_of(read_text(log()), kInfoStart), 1u);
    // The --exec options mark a child that continues a run, so it must keep what its parent
    // logged. The missing image makes it fail, but only after the start line is written.
    run({missing, "--exec", "disc0:/PSP_GAME/SYSDIR/EBOOT.BIN", "--exec-frame", "60"},
        Output::DevNull);
    EXPECT_EQ(count_of(read_text(log()), kInfoStart), 2u);
    run({missing}, Output::DevNull);
    EXPECT_EQ(count_of(read_text(log()), kInfoStart), 1u);
}

TEST_F(ProgramTest, HiddenRunUsesTheStoredImageAndNeverSaves) {
    Outcome none = run({"--hidden"});
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.err, kNoDisc);
    EXPECT_FALSE(fs::exists(ini()));

    const std::string iso = guest_disc("boot_args_disc");
    // The scale of 5 differs from the 2 given below, so a save would change the text. Comparing
    // the raw text also catches a rewrite that only adds keys.
    const std::string stored = "iso=" + iso + "\nscale=5\n";
    write_text(ini(), stored);
    Outcome r = run({"--hidden", "--scale", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("[session] TPRT00001, interpreted code\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(ini()), stored);

    // An image and a nickname on the command line are not saved either when the run is hidden.
    Outcome given = run({"--hidden", iso, "--nick", "X"});
    EXPECT_EQ(given.exit_code, 0) << given.err;
    EXPECT_EQ(read_text(ini()), stored);
}

TEST_F(ProgramTest, StoredImageMissingMeansNoDiscImage) {
    // A stored image that is gone counts as no image, with exit code 2. The same missing path on
    // the command line is an error with exit code 1.
    write_text(ini(), "iso=" + (root_ / "gone.iso").string() + "\nshow_launcher=0\n");
    Outcome r = run({"--no-launcher"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, kNoDisc);
}

}  // namespace
}  // namespace psp
