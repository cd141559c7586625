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

using Options = CommandLineOptions;
// Turns the options of no arguments into the expected ones.
using Expect = std::function<void(Options&)>;

const Expect kUnchanged = [](Options&) {};

template <typename Field, typename Value>
Expect given(Field Options::*field, bool Options::*mark, Value value) {
    return [=](Options& o) {
        o.*field = value;
        o.*mark = true;
    };
}

struct OptionCase {
    const char* name;
    Args args;
    Expect expect;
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
        {"scale 0", {"--scale", "0"}, given(&Options::scale, &Options::scale_given, 1)},
        {"scale 12", {"--scale", "12"}, given(&Options::scale, &Options::scale_given, 8)},
        {"scale abc", {"--scale", "abc"}, given(&Options::scale, &Options::scale_given, 1)},
        {"scale 3x", {"--scale", "3x"}, given(&Options::scale, &Options::scale_given, 3)},
        {"scale -2", {"--scale", "-2"}, given(&Options::scale, &Options::scale_given, 1)},
        {"volume -5", {"--volume", "-5"}, given(&Options::volume, &Options::volume_given, 0)},
        {"volume 300", {"--volume", "300"}, given(&Options::volume, &Options::volume_given, 100)},
        {"res-scale 9",
         {"--res-scale", "9"},
         given(&Options::res_scale, &Options::res_scale_given, 4)},
        {"res-scale 0",
         {"--res-scale", "0"},
         given(&Options::res_scale, &Options::res_scale_given, 1)},
        {"frames 500", {"--frames", "500"}, [](auto& o) { o.stop_after_vblanks = 500; }},
        {"frames abc", {"--frames", "abc"}, kUnchanged},
        {"frames 12abc", {"--frames", "12abc"}, kUnchanged},
        {"frames -1", {"--frames", "-1"}, kUnchanged},
        {"frames past u64", {"--frames", "18446744073709551616"}, kUnchanged},
        {"bad frames keep the earlier value",
         {"--frames", "500", "--frames", "x"},
         [](auto& o) { o.stop_after_vblanks = 500; }},
    });
}

TEST(CommandLine, LanguageAndFilterNames) {
    expect_cases({
        {"lang JA", {"--lang", "JA"}, given(&Options::lang, &Options::lang_given, 0)},
        {"lang jp", {"--lang", "jp"}, given(&Options::lang, &Options::lang_given, 0)},
        {"lang xx", {"--lang", "xx"}, given(&Options::lang, &Options::lang_given, 1)},
        {"lang 5", {"--lang", "5"}, given(&Options::lang, &Options::lang_given, 5)},
        {"filter CRT", {"--filter", "CRT"}, given(&Options::filter, &Options::filter_given, 0)},
        {"filter crt", {"--filter", "crt"}, given(&Options::filter, &Options::filter_given, 3)},
        {"filter pixels",
         {"--filter", "pixels"},
         given(&Options::filter, &Options::filter_given, 2)},
        {"nick", {"--nick", "Ana"}, given(&Options::nick, &Options::nick_given, "Ana")},
    });
}

TEST(CommandLine, ScheduledPressesAndShots) {
    expect_cases({
        {"CROSS@100",
         {"--press", "CROSS@100"},
         [](auto& o) {
             o.presses = {{0x4000, 100, 6}};
         }},
        {"CROSS@100:3",
         {"--press", "CROSS@100:3"},
         [](auto& o) {
             o.presses = {{0x4000, 100, 3}};
         }},
        {"two presses",
         {"--press", "START@1", "--press", "R@2:1"},
         [](auto& o) {
             o.presses = {{0x0008, 1, 6}, {0x0200, 2, 1}};
         }},
        {"FOO@100", {"--press", "FOO@100"}, kUnchanged},
        {"cross@100", {"--press", "cross@100"}, kUnchanged},
        {"CROSS alone", {"--press", "CROSS"}, kUnchanged},
        {"CROSS@abc", {"--press", "CROSS@abc"}, kUnchanged},
        {"CROSS@", {"--press", "CROSS@"}, kUnchanged},
        {"CROSS@100:x", {"--press", "CROSS@100:x"}, kUnchanged},
        {"CROSS@100:", {"--press", "CROSS@100:"}, kUnchanged},
        {"CROSS@-1", {"--press", "CROSS@-1"}, kUnchanged},
        {"a@b@120",
         {"--screenshot", "a@b@120"},
         [](auto& o) {
             o.shots = {{"a@b", 120}};
         }},
        {"no @", {"--screenshot", "shot.png"}, kUnchanged},
        {"not a number", {"--screenshot", "shot.png@12x"}, kUnchanged},
        {"no file name", {"--screenshot", "@5"}, kUnchanged},
    });
}

TEST(CommandLine, ArgumentsAndValues) {
    expect_cases({
        {"two images", {"a.iso", "b.iso"}, [](auto& o) { o.disc_image = "b.iso"; }},
        {"trailing scale",
         {"game.iso", "--scale"},
         [](auto& o) {
             o.disc_image = "game.iso";
             o.scale = 1;
             o.scale_given = true;
         }},
        {"trailing nick", {"--nick"}, given(&Options::nick, &Options::nick_given, "")},
        {"trailing frames", {"--frames"}, kUnchanged},
        {"a value is not an image", {"--wav", "x.wav"}, [](auto& o) { o.wav_path = "x.wav"; }},
        {"nor a recording's", {"--ge-record", "x.iso"},
         [](auto& o) { o.ge_record_path = "x.iso"; }},
        {"unknown option takes no value",
         {"--foo", "a.iso"},
         [](auto& o) { o.disc_image = "a.iso"; }},
        {"options are case-sensitive", {"--SW"}, kUnchanged},
        {"hidden is fast",
         {"--hidden"},
         [](auto& o) {
             o.hidden = true;
             o.fast = true;
         }},
        {"fast", {"--fast"}, [](auto& o) { o.fast = true; }},
        {"last launcher choice wins",
         {"--launcher", "--no-launcher"},
         [](auto& o) { o.launcher = LauncherChoice::Never; }},
        {"launcher", {"--launcher"}, [](auto& o) { o.launcher = LauncherChoice::Always; }},
        {"flags",
         {"--sw", "--mute", "--trace", "--report", "--dump-textures", "--interpreter"},
         [](auto& o) { o.software = o.muted = o.trace = o.report = o.dump_textures = true; }},
        {"dump-launcher",
         {"--dump-launcher", "pages"},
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
        {"lone --exec is not enough", {"--exec"}, kUnchanged},
        {"empty module path",
         {"a.iso", "--exec"},
         [](auto& o) {
             o.disc_image = "a.iso";
             o.module_path = "";
             o.is_exec_child = true;
         }},
        {"unparsable frame",
         {"--exec-frame", "zz", "a.iso"},
         [](auto& o) { o.disc_image = "a.iso"; }},
        {"odd hex digit dropped", {"--exec-args", "0a1"}, [](auto& o) { o.module_args = {0x0a}; }},
        {"hex not hex", {"--exec-args", "0azz"}, kUnchanged},
        {"negative window",
         {"--exec-window", "-5,0,10,10,0"},
         [](auto& o) {
             o.window_rect = {-5, 0, 10, 10};
         }},
        {"window of three fields", {"--exec-window", "1,2,3"}, kUnchanged},
        {"window not a number", {"--exec-window", "1,2,3,4,x"}, kUnchanged},
        {"window of six fields", {"--exec-window", "1,2,3,4,0,9"}, kUnchanged},
        {"window field past i32", {"--exec-window", "1,2,3,4294967296,0"}, kUnchanged},
        // Both passes agree on which arguments are values.
        {"an option's value is not an option",
         {"--nick", "--exec", "a.iso"},
         [](auto& o) {
             o.nick = "--exec";
             o.nick_given = true;
             o.disc_image = "a.iso";
         }},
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
