// What the program tells its user: on a terminal, about refused options, damaged disc images, a
// missing display and files it cannot write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program_fixture.h"
#include "disc/disc_image.h"
#include "formats/sfo.h"
#include "testing/run_program.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

using test::guest_disc;
using test::Output;
using test::read_text;
using test::write_text;
using MessagesTest = test::ProgramFolderTest;

const std::string kInfoStart = "Tessara-Port 0.1.0 (built ";

// A folder for a disc image that holds PSP_GAME/SYSDIR/BOOT.BIN (a guest test module).
fs::path game_source(const fs::path& folder) {
    const fs::path src = folder / "src";
    fs::create_directories(src / "PSP_GAME" / "SYSDIR");
    fs::copy_file(fs::path(TESSARA_GUEST_DIR) / "boot_args.prx",
                  src / "PSP_GAME" / "SYSDIR" / "BOOT.BIN");
    return src;
}

// Started from a shell, the lines appear on the terminal and the log holds the same.
TEST_F(MessagesTest, OnATerminalTheOutputIsShownAndLogged) {
    const std::string missing = (root_ / "missing.iso").string();
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string line;
    };
    const Case cases[] = {
        {{missing},
         1,
         "Cannot read the disc image:\n" + missing + "\n\ncannot open " + missing +
             " (No such file or directory)\n"},
        {{"--hidden", "--frames", "3", TESSARA_DEMO_DISC}, 0, "played 3 vblanks ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const test::ProgramRun r = run(c.args, Output::Terminal);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_TRUE(r.out.starts_with(kInfoStart)) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        ASSERT_TRUE(fs::exists(log()));
        EXPECT_EQ(read_text(log()), r.out);
    }
}

TEST_F(MessagesTest, HelpListsTheOptions) {
    for (const char* option : {"--help", "-h"}) {
        const test::ProgramRun r = run({"game.iso", option});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(r.out.starts_with("usage: tessara [options] [disc image]\n")) << r.out;
        EXPECT_NE(r.out.find("\n  --scale N "), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::exists(ini()));
    }
}

// A refused value is said, and neither used nor stored; a clamped one is said and stored.
TEST_F(MessagesTest, BadOptionValuesGetALineAndAreNotStored) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
        int stored_scale;
        int stored_volume;
    };
    const Case cases[] = {
        {{"--volume", "abc"},
         "--volume \"abc\": not a whole number (allowed: 0 to 100); ignored\n",
         2,
         100},
        {{"--scale", "99"}, "--scale \"99\": above 8 (allowed: 1 to 8); using 8\n", 8, 100},
        {{"--scale", "x", "--volume", "40"},
         "--scale \"x\": not a whole number (allowed: 1 to 8); ignored\n",
         2,
         40},
        {{"--frobnicate"}, "unknown option \"--frobnicate\" (see --help); ignored\n", 2, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::error_code ec;
        fs::remove(ini(), ec);
        std::vector<std::string> args = {guest_disc("boot_args_disc"), "--mute"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::ProgramRun r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(stored_settings().scale, c.stored_scale);
        EXPECT_EQ(stored_settings().volume, c.stored_volume);
    }
}

// The image's own cuts and gaps are named for what they are.
TEST_F(MessagesTest, DamagedImagesSayWhatIsWrong) {
    const fs::path no_sfo = root_ / "no_sfo.iso";
    ASSERT_TRUE(test::make_image(game_source(root_), no_sfo));

    // Cut right into BOOT.BIN: the directories are whole, the module is not.
    DiscImage disc;
    std::string error;
    ASSERT_TRUE(disc.open(guest_disc("boot_args_disc"), error)) << error;
    const DiscEntry* boot_bin = disc.find("/PSP_GAME/SYSDIR/BOOT.BIN");
    ASSERT_NE(boot_bin, nullptr);
    const std::string whole = read_text(guest_disc("boot_args_disc"));
    const fs::path cut = root_ / "cut.iso";
    write_text(cut, whole.substr(0, uint64_t{boot_bin->extent} * kSectorSize + 100));

    struct Case {
        fs::path image;
        std::string err;
    };
    const Case cases[] = {
        {no_sfo, "This is not a PSP game disc image (PSP_GAME/PARAM.SFO is missing):\n" +
                     no_sfo.string() + "\n"},
        {cut, "Cannot read the disc image:\n" + cut.string() +
                  "\n\nthe disc image is truncated or damaged (PSP_GAME/SYSDIR/BOOT.BIN lies "
                  "past its end)\n"},
        {root_, "Cannot read the disc image:\n" + root_.string() + "\n\ncannot open " +
                    root_.string() + " (Is a directory)\n"},
    };
    for (const Case& c : cases) {
        const test::ProgramRun r = run({"--hidden", c.image.string()});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

// Deeper than real discs go but finite, beside an intact PSP_GAME: the game boots.
TEST_F(MessagesTest, ADeepTreeBesideTheGameBoots) {
    const fs::path src = game_source(root_);
    const std::vector<uint8_t> sfo =
        build_sfo({sfo_text("DISC_ID", "TPRT00011", 16), sfo_text("TITLE", "Tessara deep", 128)});
    write_text(src / "PSP_GAME" / "PARAM.SFO", std::string(sfo.begin(), sfo.end()));
    fs::path folder = src / "EXTRA";
    for (int i = 0; i < 40; ++i) folder /= "D";
    fs::create_directories(folder);
    write_text(folder / "F.TXT", "deep\n");
    const fs::path deep = root_ / "deep.iso";
    ASSERT_TRUE(test::make_image(src, deep));

    const test::ProgramRun r = run({"--hidden", deep.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("[session] TPRT00011, interpreted code\n"), std::string::npos) << r.out;
}

TEST_F(MessagesTest, AShownRunWithoutADisplaySaysSoAndAHiddenOnePlays) {
    const test::Environment no_display = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    const test::ProgramRun shown =
        run({guest_disc("boot_stay_disc"), "--mute"}, Output::File, no_display);
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_EQ(shown.err,
              "There is no display to show the game window on (neither DISPLAY nor "
              "WAYLAND_DISPLAY is set).\nStart Tessara in a desktop session, or add --hidden to "
              "run without a window.\n");

    const test::ProgramRun hidden =
        run({guest_disc("boot_stay_disc"), "--hidden", "--frames", "2"}, Output::File, no_display);
    EXPECT_EQ(hidden.exit_code, 0) << hidden.err;
    EXPECT_EQ(hidden.err, "");

    // A display that is named but does not answer is no display either. (What SDL's failed
    // start leaves in the system libraries is theirs, not the program's.)
    const test::ProgramRun gone =
        run({guest_disc("boot_stay_disc"), "--mute"}, Output::File,
            {"DISPLAY=:97", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
             std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + TESSARA_SDL_LEAKS});
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_TRUE(
        gone.err.starts_with("The game window cannot be opened: SDL_InitSubSystem failed ("))
        << gone.err;
    EXPECT_TRUE(gone.err.ends_with(
        ".\nStart Tessara in a desktop session, or add --hidden to run without a window.\n"))
        << gone.err;
}

// Where no sound card answers, the program's own line is all there is (ALSA would print a
// screenful of its own).
TEST_F(MessagesTest, SoundLibrariesPrintNothingOfTheirOwn) {
    const test::ProgramRun r =
        run({"--frames", "2", TESSARA_DEMO_DISC}, Output::File, {"SDL_AUDIODRIVER=alsa"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.empty() ||
                (r.err.starts_with("no sound: ") && r.err.find('\n') == r.err.size() - 1))
        << r.err;
}

// Files the run cannot write are named with the system's reason; the run goes on.
TEST_F(MessagesTest, FilesThatCannotBeWrittenAreNamedWithTheReason) {
    const fs::path missing = root_ / "no" / "such";
    const test::ProgramRun r =
        run({"--hidden", "--frames", "3", "--wav", (missing / "a.wav").string(), "--screenshot",
             (missing / "shot.png").string() + "@1", TESSARA_DEMO_DISC});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "--wav \"" + (missing / "a.wav").string() +
                         "\": cannot create it (No such file or directory); no recording\n"
                         "[shot] cannot write " +
                         (missing / "shot.png").string() + " (No such file or directory)\n");

    // Settings that cannot replace what stands in their place.
    fs::create_directory(ini());
    const test::ProgramRun settings = run({guest_disc("boot_args_disc"), "--mute"});
    EXPECT_EQ(settings.exit_code, 0);
    EXPECT_EQ(settings.err, "[settings] cannot save " + ini().string() + " (Is a directory)\n");
}

}  // namespace
}  // namespace psp
