#include "app/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace psp {
namespace {

using Args = std::vector<std::string>;

TEST(VersionOption, FoundAnywhereAsAWholeArgument) {
    struct Case {
        Args args;
        bool found;
    };
    const Case cases[] = {
        {{"--version"}, true},
        {{"game.iso", "--scale", "3", "--version"}, true},
        {{"--scale", "--version"}, true},  // even where it would be a value
        {{"--versions"}, false},
        {{"-version"}, false},
        {{"--VERSION"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(has_version_option(c.args), c.found) << ::testing::PrintToString(c.args);
    }
}

struct OptionCase {
    const char* name;
    Args args;
    std::function<void(CommandLineOptions&)> expect;  // applied to the options of no arguments
};

void expect_cases(const std::vector<OptionCase>& cases, const Settings& settings = {}) {
    const CommandLineOptions base = parse_command_line({}, settings);
    for (const OptionCase& c : cases) {
        CommandLineOptions expected = base;
        c.expect(expected);
        EXPECT_EQ(parse_command_line(c.args, settings), expected) << c.name;
    }
}

TEST(CommandLine, NumbersAreClampedOrIgnored) {
    expect_cases({
        {"scale 0", {"--scale", "0"}, [](auto& o) { o.scale = 1; o.scale_given = true; }},
        {"scale 12", {"--scale", "12"}, [](auto& o) { o.scale = 8; o.scale_given = true; }},
        {"scale abc", {"--scale", "abc"}, [](auto& o) { o.scale = 1; o.scale_given = true; }},
        {"scale 3x", {"--scale", "3x"}, [](auto& o) { o.scale = 3; o.scale_given = true; }},
        {"scale -2", {"--scale", "-2"}, [](auto& o) { o.scale = 1; o.scale_given = true; }},
        {"volume -5", {"--volume", "-5"}, [](auto& o) { o.volume = 0; o.volume_given = true; }},
        {"volume 300", {"--volume", "300"},
         [](auto& o) { o.volume = 100; o.volume_given = true; }},
        {"res-scale 9", {"--res-scale", "9"},
         [](auto& o) { o.res_scale = 4; o.res_scale_given = true; }},
        {"res-scale 0", {"--res-scale", "0"},
         [](auto& o) { o.res_scale = 1; o.res_scale_given = true; }},
        {"frames 500", {"--frames", "500"}, [](auto& o) { o.stop_after_vblanks = 500; }},
        {"frames abc", {"--frames", "abc"}, [](auto&) {}},
        {"frames 12abc", {"--frames", "12abc"}, [](auto&) {}},
        {"frames -1", {"--frames", "-1"}, [](auto&) {}},
        {"frames past u64", {"--frames", "18446744073709551616"}, [](auto&) {}},
        {"bad frames keep the earlier value", {"--frames", "500", "--frames", "x"},
         [](auto& o) { o.stop_after_vblanks = 500; }},
    });
}

TEST(CommandLine, LanguageAndFilterNames) {
    expect_cases({
        {"lang JA", {"--lang", "JA"}, [](auto& o) { o.lang = 0; o.lang_given = true; }},
        {"lang jp", {"--lang", "jp"}, [](auto& o) { o.lang = 0; o.lang_given = true; }},
        {"lang xx", {"--lang", "xx"}, [](auto& o) { o.lang = 1; o.lang_given = true; }},
        {"lang 5", {"--lang", "5"}, [](auto& o) { o.lang = 5; o.lang_given = true; }},
        {"filter CRT", {"--filter", "CRT"}, [](auto& o) { o.filter = 0; o.filter_given = true; }},
        {"filter crt", {"--filter", "crt"}, [](auto& o) { o.filter = 3; o.filter_given = true; }},
        {"filter pixels", {"--filter", "pixels"},
         [](auto& o) { o.filter = 2; o.filter_given = true; }},
        {"nick", {"--nick", "Ana"}, [](auto& o) { o.nick = "Ana"; o.nick_given = true; }},
    });
}

TEST(CommandLine, ScheduledPressesAndShots) {
    expect_cases({
        {"CROSS@100", {"--press", "CROSS@100"},
         [](auto& o) { o.presses = {{0x4000, 100, 6}}; }},
        {"CROSS@100:3", {"--press", "CROSS@100:3"},
         [](auto& o) { o.presses = {{0x4000, 100, 3}}; }},
        {"two presses", {"--press", "START@1", "--press", "R@2:1"},
         [](auto& o) { o.presses = {{0x0008, 1, 6}, {0x0200, 2, 1}}; }},
        {"FOO@100", {"--press", "FOO@100"}, [](auto&) {}},
        {"cross@100", {"--press", "cross@100"}, [](auto&) {}},
        {"CROSS alone", {"--press", "CROSS"}, [](auto&) {}},
        {"CROSS@abc", {"--press", "CROSS@abc"}, [](auto&) {}},
        {"CROSS@", {"--press", "CROSS@"}, [](auto&) {}},
        {"CROSS@100:x", {"--press", "CROSS@100:x"}, [](auto&) {}},
        {"CROSS@100:", {"--press", "CROSS@100:"}, [](auto&) {}},
        {"CROSS@-1", {"--press", "CROSS@-1"}, [](auto&) {}},
        {"a@b@120", {"--screenshot", "a@b@120"}, [](auto& o) { o.shots = {{"a@b", 120}}; }},
        {"no @", {"--screenshot", "shot.png"}, [](auto&) {}},
        {"not a number", {"--screenshot", "shot.png@12x"}, [](auto&) {}},
        {"no file name", {"--screenshot", "@5"}, [](auto&) {}},
    });
}

TEST(CommandLine, ArgumentsAndValues) {
    expect_cases({
        {"two images", {"a.iso", "b.iso"}, [](auto& o) { o.disc_image = "b.iso"; }},
        {"trailing scale", {"game.iso", "--scale"},
         [](auto& o) { o.disc_image = "game.iso"; o.scale = 1; o.scale_given = true; }},
        {"trailing nick", {"--nick"}, [](auto& o) { o.nick = ""; o.nick_given = true; }},
        {"trailing frames", {"--frames"}, [](auto&) {}},
        {"a value is not an image", {"--wav", "x.wav"}, [](auto& o) { o.wav_path = "x.wav"; }},
        {"unknown option takes no value", {"--foo", "a.iso"},
         [](auto& o) { o.disc_image = "a.iso"; }},
        {"options are case-sensitive", {"--SW"}, [](auto&) {}},
        {"hidden is fast", {"--hidden"}, [](auto& o) { o.hidden = true; o.fast = true; }},
        {"fast", {"--fast"}, [](auto& o) { o.fast = true; }},
        {"last launcher choice wins", {"--launcher", "--no-launcher"},
         [](auto& o) { o.launcher = LauncherChoice::Never; }},
        {"launcher", {"--launcher"}, [](auto& o) { o.launcher = LauncherChoice::Always; }},
        {"flags",
         {"--sw", "--mute", "--trace", "--report", "--dump-textures", "--interpreter"},
         [](auto& o) {
             o.software = o.muted = o.trace = o.report = o.dump_textures = true;
         }},
        {"dump-launcher", {"--dump-launcher", "pages"},
         [](auto& o) { o.launcher_picture_folder = "pages"; }},
    });
}

TEST(CommandLine, ExecOptions) {
    expect_cases({
        {"all four",
         {"game.iso", "--exec", "disc0:/PSP_GAME/USRDIR/X9/BONUS.PRX", "--exec-frame", "120",
          "--exec-args", "0a1bff", "--exec-window", "10,20,970,564,1"},
         [](auto& o) {
             o.disc_image = "game.iso";
             o.module_path = "disc0:/PSP_GAME/USRDIR/X9/BONUS.PRX";
             o.is_exec_child = true;
             o.start_vblank = 120;
             o.module_args = {0x0a, 0x1b, 0xff};
             o.window_rect = {10, 20, 970, 564};
             o.start_fullscreen = true;
         }},
        {"lone --exec is not enough", {"--exec"}, [](auto&) {}},
        {"empty module path", {"a.iso", "--exec"},
         [](auto& o) { o.disc_image = "a.iso"; o.module_path = ""; o.is_exec_child = true; }},
        {"unparsable frame", {"--exec-frame", "zz", "a.iso"},
         [](auto& o) { o.disc_image = "a.iso"; }},
        {"odd hex digit dropped", {"--exec-args", "0a1"}, [](auto& o) { o.module_args = {0x0a}; }},
        {"hex not hex", {"--exec-args", "0azz"}, [](auto&) {}},
        {"negative window", {"--exec-window", "-5,0,10,10,0"},
         [](auto& o) { o.window_rect = {-5, 0, 10, 10}; }},
        {"window of three fields", {"--exec-window", "1,2,3"}, [](auto&) {}},
        {"window not a number", {"--exec-window", "1,2,3,4,x"}, [](auto&) {}},
        {"window of six fields", {"--exec-window", "1,2,3,4,0,9"}, [](auto&) {}},
        {"window field past i32", {"--exec-window", "1,2,3,4294967296,0"}, [](auto&) {}},
        // Both passes agree on which arguments are values.
        {"an option's value is not an option", {"--nick", "--exec", "a.iso"},
         [](auto& o) { o.nick = "--exec"; o.nick_given = true; o.disc_image = "a.iso"; }},
    });
}

TEST(CommandLine, StartsFromTheStoredSettings) {
    Settings stored;
    stored.scale = 5;
    stored.res_scale = 3;
    stored.lang = 4;
    stored.nick = "Deniz";
    stored.volume = 40;
    stored.filter = 2;
    stored.software = true;
    stored.mute = true;
    CommandLineOptions options = parse_command_line(Args{"--scale", "6"}, stored);
    EXPECT_EQ(options.scale, 6);
    EXPECT_TRUE(options.scale_given);
    EXPECT_EQ(options.res_scale, 3);
    EXPECT_FALSE(options.res_scale_given);
    EXPECT_EQ(options.lang, 4);
    EXPECT_EQ(options.nick, "Deniz");
    EXPECT_EQ(options.volume, 40);
    EXPECT_EQ(options.filter, 2);
    EXPECT_TRUE(options.software);
    EXPECT_TRUE(options.muted);
    EXPECT_FALSE(options.lang_given || options.nick_given || options.volume_given ||
                 options.filter_given);
}

}  // namespace
}  // namespace psp
