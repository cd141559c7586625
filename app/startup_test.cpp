/*
 * Checks the decisions a start makes before its frame loop and the texts it reports, without
 * booting a disc or opening a window. The launcher and settings tests fill a Settings and a
 * CommandLineOptions by hand and follow values both ways between them, with the *_given flags
 * deciding which side wins. The remaining tests compare the crash message and the system
 * information with exact text. The GPU name is state shared by the system information tests, so a
 * name left behind by one shows up in the next.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include "app/host_ui.h"
#include "app/log.h"

namespace psp {
namespace {

TEST(Launcher, ShownWhenAskedOrWhenTheStoredImageIsMissing) {
    using enum LauncherChoice;
    struct Case {
        LauncherChoice choice;
        bool show_setting, shift, stored_exists, shown;
    };
    // A missing stored image outranks even Never, while Never outranks both the setting and Shift.
    // With Default, either the setting or Shift is enough.
    const Case cases[] = {
        {Always, false, false, true, true},   {Never, true, true, true, false},
        {Never, false, false, false, true},  // nothing to start without it
        {Default, false, false, false, true}, {Default, true, false, true, true},
        {Default, false, true, true, true},   {Default, false, false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launcher_needed(c.choice, c.show_setting, c.shift, c.stored_exists), c.shown)
            << static_cast<int>(c.choice) << c.show_setting << c.shift << c.stored_exists;
    }
}

TEST(EffectiveSettings, StoresOnlyWhatTheCommandLineGave) {
    Settings stored;
    stored.iso = "old.iso";
    stored.scale = 4;
    stored.volume = 30;
    stored.software = false;
    stored.mute = false;
    CommandLineOptions options;
    options.scale = 3;
    options.scale_given = true;
    options.volume = 90;  // taken from elsewhere, not given
    options.software = true;
    options.muted = true;
    Settings saved = effective_settings(stored, options, "new.iso");

    // The expected value starts as a copy of the stored one, so whatever the command line did not
    // give has to come back unchanged: volume 30 rather than 90, and software and mute still
    // false.
    Settings expected = stored;
    expected.iso = "new.iso";
    expected.scale = 3;
    EXPECT_EQ(saved, expected);
}

TEST(EffectiveSettings, EveryGivenValueIsStored) {
    CommandLineOptions options;
    options.scale = 7;
    options.res_scale = 1;
    // Zero is a language like the others: lang_given decides whether it is stored, so a test for a
    // nonzero value in its place would lose it.
    options.lang = 0;
    options.nick = "Ece";
    options.volume = 5;
    options.filter = 3;
    options.scale_given = options.res_scale_given = options.lang_given = true;
    options.nick_given = options.volume_given = options.filter_given = true;
    Settings saved = effective_settings(Settings{}, options, "a.iso");
    EXPECT_EQ(saved.scale, 7);
    EXPECT_EQ(saved.res_scale, 1);
    EXPECT_EQ(saved.lang, 0);
    EXPECT_EQ(saved.nick, "Ece");
    EXPECT_EQ(saved.volume, 5);
    EXPECT_EQ(saved.filter, 3);
}

TEST(LauncherChoices, TheCommandLineWinsWhereItGaveAValue) {
    Settings chosen;
    chosen.scale = 4;
    chosen.volume = 30;
    chosen.nick = "Deniz";
    chosen.mute = false;
    chosen.software = true;
    CommandLineOptions options;
    options.scale = 2;
    options.scale_given = true;
    // Its volume_given flag stays false, so this 100 counts as a default and gives way to the
    // launcher's 30.
    options.volume = 100;
    options.muted = true;  // --mute: the launcher's choice counts after it
    take_launcher_choices(options, chosen);
    EXPECT_EQ(options.scale, 2);
    EXPECT_EQ(options.volume, 30);
    EXPECT_EQ(options.nick, "Deniz");
    EXPECT_FALSE(options.muted);
    EXPECT_TRUE(options.software);
}

TEST(CrashMessage, NamesTheTessaraFolderInBothLanguages) {
    EXPECT_EQ(crash_message_text(false, "/home/a/.local/share/tessara"),
              "Tessara stopped unexpectedly.\n\ntessara.log in the Tessara folder says where:\n"
              "/home/a/.local/share/tessara\n\nPlease send it with a description of what you were "
              "doing.");
    EXPECT_TRUE(crash_message_text(true, "/t").starts_with("Tessara beklenmedik şekilde durdu."));
    EXPECT_NE(crash_message_text(true, "/t").find("\n/t\n"), std::string::npos);
}

TEST(SystemInformation, BuildDateHasSingleSpaces) {
    // The compiler's __DATE__ pads a day below 10 with a space, which gives two spaces in a row.
    EXPECT_EQ(normalise_build_date("Dec  7 2026"), "Dec 7 2026");
    EXPECT_EQ(normalise_build_date("Dec 17 2026"), "Dec 17 2026");
    EXPECT_EQ(format_system_information("Jan  3 2027", "6.1.0-13-amd64", ""),
              "Tessara-Port 0.1.0 (built Jan 3 2027)\nLinux 6.1.0-13-amd64\nGPU: unknown\n");
}

TEST(SystemInformation, ThreeLinesOfTheRunningSystem) {
    std::string text = system_information();
    EXPECT_TRUE(text.starts_with("Tessara-Port 0.1.0 (built ")) << text;
    EXPECT_NE(text.find(")\nLinux "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\nGPU: unknown\n")) << text;
    EXPECT_EQ(text.find("  "), std::string::npos) << text;
}

// The name is cut to at most 127 bytes, and never inside a UTF-8 character. The two-byte é after
// 126 letters would end at byte 128, so it is dropped whole and 126 bytes remain; after 125
// letters it ends at byte 127 and stays.
TEST(SystemInformation, TheGpuNameIsCutBeforeACharacter) {
    const std::string e_acute = "\xC3\xA9";
    const struct {
        std::string name, shown;
    } cases[] = {{"llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe (LLVM 15.0.6, 256 bits)"},
                 {std::string(200, 'x'), std::string(127, 'x')},
                 {std::string(126, 'x') + e_acute, std::string(126, 'x')},
                 {std::string(125, 'x') + e_acute, std::string(125, 'x') + e_acute}};
    for (const auto& c : cases) {
        set_gpu_name(c.name);
        EXPECT_TRUE(system_information().ends_with("\nGPU: " + c.shown + "\n")) << c.name;
    }
    // The name outlives this test, so the last one from the table must not stay for other tests in
    // the same process.
    set_gpu_name("");
}

}  // namespace
}  // namespace psp
