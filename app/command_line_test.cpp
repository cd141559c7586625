/*
 * Checks the command-line parser mainly by comparing whole CommandLineOptions values. expect_cases
 * parses an empty argument list as the base, lets a case's Expect function edit a copy of it, sets
 * the expected notes and compares the copy with what the case's arguments give. A field that
 * changes without being expected therefore fails the case as well. The version and help tests and
 * the one for stored settings call the functions directly.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace psp {
namespace {

using Args = std::vector<std::string>;

// The search looks at whole arguments and knows nothing of options and values, so a longer word, a
// single dash or capitals do not count, and an empty list finds nothing.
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
        // The cases have no names, so the printed argument list is what identifies a failing one.
        EXPECT_EQ(has_version_option(c.args), c.found) << ::testing::PrintToString(c.args);
    }
}

TEST(HelpOption, FoundAnywhereAndListsEveryOptionOnALineOfItsOwn) {
    // A braced list does not convert to a span by itself; Args gives it a vector to point into,
    // which lives until the end of the statement.
    EXPECT_TRUE(has_help_option(Args{"game.iso", "--help"}));
    EXPECT_TRUE(has_help_option(Args{"-h"}));
    // None of the four spellings counts, so one call with all of them is enough: a match on any
    // would make it true.
    EXPECT_FALSE(has_help_option(Args{"--HELP", "-help", "-H", "help"}));

    const std::string text = help_text();
    EXPECT_TRUE(text.starts_with("usage: tessara [options] [disc image]\n")) << text;
    for (const char* option : {"--version", "--scale N", "--frames N", "--press BUTTON@N[:COUNT]",
                               "--demo", "--exec-window L,T,R,B,F"}) {
        // The newline and indent in front pin the option to the start of a line, and the space
        // behind makes sure the name and value end there. That space is present for the longest
        // entry too, because help_text leaves a gap of at least two.
        EXPECT_NE(text.find("\n  " + std::string(option) + " "), std::string::npos) << option;
    }
    // Every value-taking option is listed with its value.
    for (const char* option : {"--scale", "--res-scale", "--lang", "--nick", "--volume", "--filter",
                               "--dump-launcher", "--wav", "--frames", "--screenshot", "--press",
                               "--exec", "--exec-frame", "--exec-args", "--exec-window"}) {
        // These are the options whose next argument must be skipped by the walk. One that lost its
        // value name in the table would have its value read as a disc image.
        EXPECT_TRUE(option_takes_value(option)) << option;
    }
    EXPECT_FALSE(option_takes_value("--demo"));
}

using Options = CommandLineOptions;
// Turns the options of no arguments into the expected ones.
using Expect = std::function<void(Options&)>;

// For cases that must leave all fields as they are; such a case can still expect lines in notes.
const Expect kUnchanged = [](Options&) {};

// Expects a value together with its mark, since the parser sets both or neither. Field and Value
// are separate types so that a string literal can be assigned to the std::string nick.
template <typename Field, typename Value>
Expect given(Field Options::*field, bool Options::*mark, Value value) {
    // Captures by value because the function is stored in an OptionCase and runs long after this
    // call has returned.
    return [=](Options& o) {
        o.*field = value;
        o.*mark = true;
    };
}

// One command line and what must come of it. The name is shown when the comparison fails.
struct OptionCase {
    const char* name;
    Args args;
    Expect expect;
    // Left out, it is empty, and the case then demands that the parser adds no line at all.
    std::vector<std::string> lines = {};  // what the start-up prints for the user
};

void expect_cases(const std::vector<OptionCase>& cases, const Settings& settings = {}) {
    // Parsed with the same settings as the cases, so expected values start from the stored ones
    // and a case states only what its arguments change.
    const CommandLineOptions base = parse_command_line({}, settings);
    for (const OptionCase& c : cases) {
        CommandLineOptions expected = base;
        c.expect(expected);
        // Replaces the notes as a whole, so the number, order and wording of the lines are all
        // compared.
        expected.notes = c.lines;
        // Uses the defaulted operator== of CommandLineOptions, which takes in every member; a
        // field added later is covered without a change here.
        EXPECT_EQ(parse_command_line(c.args, settings), expected) << c.name;
    }
}

// A clamped number is used and marked as given, and its line quotes the text as typed.
// 99999999999999 does not fit an int: it saturates first and is then clamped to 8 like 99.
// --frames takes another path, through parse_whole, and has no mark. Its 0 equals the default, so
// that case expects no change.
TEST(CommandLine, NumbersInRangeAreUsedAndOthersClampedWithALine) {
    expect_cases({
        {"scale 3", {"--scale", "3"}, given(&Options::scale, &Options::scale_given, 3)},
        {"scale +3", {"--scale", "+3"}, given(&Options::scale, &Options::scale_given, 3)},
        {"scale 0",
         {"--scale", "0"},
         given(&Options::scale, &Options::scale_given, 1),
         {R"(--scale "0": below 1 (allowed: 1 to 8); using 1)"}},
        {"scale 99",
         {"--scale", "99"},
         given(&Options::scale, &Options::scale_given, 8),
         {R"(--scale "99": above 8 (allowed: 1 to 8); using 8)"}},
        {"scale past int",
         {"--scale", "99999999999999"},
         given(&Options::scale, &Options::scale_given, 8),
         {R"(--scale "99999999999999": above 8 (allowed: 1 to 8); using 8)"}},
        {"volume -5",
         {"--volume", "-5"},
         given(&Options::volume, &Options::volume_given, 0),
         {R"(--volume "-5": below 0 (allowed: 0 to 100); using 0)"}},
        {"volume 300",
         {"--volume", "300"},
         given(&Options::volume, &Options::volume_given, 100),
         {R"(--volume "300": above 100 (allowed: 0 to 100); using 100)"}},
        {"res-scale 9",
         {"--res-scale", "9"},
         given(&Options::res_scale, &Options::res_scale_given, 4),
         {R"(--res-scale "9": above 4 (allowed: 1 to 4); using 4)"}},
        {"frames 500", {"--frames", "500"}, [](auto& o) { o.stop_after_vblanks = 500; }},
        {"frames 0 never stops", {"--frames", "0"}, kUnchanged},
    });
}

// Every bad value and unknown option: the line it gets, and nothing of it used (nor marked as
// given, so nothing of it is saved).
TEST(CommandLine, BadValuesAndUnknownOptionsAreRefusedWithOneLine) {
    // The endings of the lines are shared by several cases; the cases themselves spell out only
    // the quoted value and the problem.
    const std::string frames = " (allowed: a whole number from 0 on, 0 never stops); ignored";
    const std::string shot = " (allowed: FILE@N, N a vertical blank number); ignored";
    // The names come in the order of kButtonNames, so adding or moving a button there changes this
    // text too.
    const std::string press =
        " (allowed: BUTTON@N or BUTTON@N:COUNT, BUTTON one of START SELECT CROSS CIRCLE SQUARE "
        "TRIANGLE UP DOWN LEFT RIGHT L R); ignored";
    const std::string lang =
        " (allowed: ja, jp, en, fr, es, de, it or 0 to 5, in any case); ignored";
    // 18446744073709551616 is 2^64, one more than a uint64_t holds; --frames refuses it where
    // --scale would clamp. A trailing option is treated like one with an empty value. "CROSS@100:"
    // shows that a colon demands a count. After the unknown --foo the next argument is still the
    // disc image. The last case mixes a refused, an unknown and a clamped argument to check that
    // each gets one line, in the order typed.
    expect_cases({
        {"scale abc",
         {"--scale", "abc"},
         kUnchanged,
         {R"(--scale "abc": not a whole number (allowed: 1 to 8); ignored)"}},
        {"scale 3x",
         {"--scale", "3x"},
         kUnchanged,
         {R"(--scale "3x": not a whole number (allowed: 1 to 8); ignored)"}},
        {"trailing scale",
         {"--scale"},
         kUnchanged,
         {R"(--scale "": not a whole number (allowed: 1 to 8); ignored)"}},
        {"volume abc",
         {"--volume", "abc"},
         kUnchanged,
         {R"(--volume "abc": not a whole number (allowed: 0 to 100); ignored)"}},
        {"res-scale -",
         {"--res-scale", "-"},
         kUnchanged,
         {R"(--res-scale "-": not a whole number (allowed: 1 to 4); ignored)"}},
        {"lang xx", {"--lang", "xx"}, kUnchanged, {R"(--lang "xx": not a language)" + lang}},
        {"filter CRT",
         {"--filter", "CRT"},
         kUnchanged,
         {R"(--filter "CRT": not a filter (allowed: smooth, sharp, pixels, crt); ignored)"}},
        {"frames abc",
         {"--frames", "abc"},
         kUnchanged,
         {R"(--frames "abc": not a number of vertical blanks)" + frames}},
        {"frames 12abc",
         {"--frames", "12abc"},
         kUnchanged,
         {R"(--frames "12abc": not a number of vertical blanks)" + frames}},
        {"frames -1",
         {"--frames", "-1"},
         kUnchanged,
         {R"(--frames "-1": not a number of vertical blanks)" + frames}},
        {"frames past u64",
         {"--frames", "18446744073709551616"},
         kUnchanged,
         {R"(--frames "18446744073709551616": not a number of vertical blanks)" + frames}},
        {"bad frames keep the earlier value",
         {"--frames", "500", "--frames", "x"},
         [](auto& o) { o.stop_after_vblanks = 500; },
         {R"(--frames "x": not a number of vertical blanks)" + frames}},
        {"shot without @",
         {"--screenshot", "shot.png"},
         kUnchanged,
         {R"(--screenshot "shot.png": no @ before the vertical blank)" + shot}},
        {"shot vblank not a number",
         {"--screenshot", "shot.png@12x"},
         kUnchanged,
         {R"(--screenshot "shot.png@12x": not a vertical blank number after @)" + shot}},
        {"shot without a file",
         {"--screenshot", "@5"},
         kUnchanged,
         {R"(--screenshot "@5": no file name before @)" + shot}},
        {"press FOO",
         {"--press", "FOO@100"},
         kUnchanged,
         {R"(--press "FOO@100": not a button name)" + press}},
        {"press names are exact",
         {"--press", "cross@100"},
         kUnchanged,
         {R"(--press "cross@100": not a button name)" + press}},
        {"press without @",
         {"--press", "CROSS"},
         kUnchanged,
         {R"(--press "CROSS": no @ before the vertical blank)" + press}},
        {"press at abc",
         {"--press", "CROSS@abc"},
         kUnchanged,
         {R"(--press "CROSS@abc": not a vertical blank number after @)" + press}},
        {"press at -1",
         {"--press", "CROSS@-1"},
         kUnchanged,
         {R"(--press "CROSS@-1": not a vertical blank number after @)" + press}},
        {"press count x",
         {"--press", "CROSS@100:x"},
         kUnchanged,
         {R"(--press "CROSS@100:x": not a count of vertical blanks after :)" + press}},
        {"press count empty",
         {"--press", "CROSS@100:"},
         kUnchanged,
         {R"(--press "CROSS@100:": not a count of vertical blanks after :)" + press}},
        {"wav without a file",
         {"--wav"},
         kUnchanged,
         {R"(--wav "": no file name (allowed: a file to write); no recording)"}},
        {"display-list recording without a file",
         {"--ge-record"},
         kUnchanged,
         {R"(--ge-record "": no file name (allowed: a file to write); no recording)"}},
        {"unknown option",
         {"--foo", "a.iso"},
         [](auto& o) { o.disc_image = "a.iso"; },
         {R"(unknown option "--foo" (see --help); ignored)"}},
        {"options are case-sensitive",
         {"--SW"},
         kUnchanged,
         {R"(unknown option "--SW" (see --help); ignored)"}},
        {"one line each, in order",
         {"--volume", "x", "--bar", "--scale", "0"},
         given(&Options::scale, &Options::scale_given, 1),
         {R"(--volume "x": not a whole number (allowed: 0 to 100); ignored)",
          R"(unknown option "--bar" (see --help); ignored)",
          R"(--scale "0": below 1 (allowed: 1 to 8); using 1)"}},
    });
}

// Language words are accepted in any case, and "ja" and "jp" both mean 0; filter names are exact.
// "smooth" has index 0, the same number filter_index gives for an unknown name, so its case checks
// that it is accepted and marked as given. It changes only the mark, as 0 is also the default.
TEST(CommandLine, LanguageAndFilterNames) {
    expect_cases({
        {"lang JA", {"--lang", "JA"}, given(&Options::lang, &Options::lang_given, 0)},
        {"lang jp", {"--lang", "jp"}, given(&Options::lang, &Options::lang_given, 0)},
        {"lang En", {"--lang", "En"}, given(&Options::lang, &Options::lang_given, 1)},
        {"lang 5", {"--lang", "5"}, given(&Options::lang, &Options::lang_given, 5)},
        {"filter crt", {"--filter", "crt"}, given(&Options::filter, &Options::filter_given, 3)},
        {"filter smooth",
         {"--filter", "smooth"},
         given(&Options::filter, &Options::filter_given, 0)},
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
             // No count was typed, so the 6 is kDefaultPressCount.
             o.presses = {{0x4000, 100, 6}};
         }},
        {"CROSS@100:3",
         {"--press", "CROSS@100:3"},
         [](auto& o) {
             // The number after the colon replaces the default count.
             o.presses = {{0x4000, 100, 3}};
         }},
        {"two presses",
         {"--press", "START@1", "--press", "R@2:1"},
         [](auto& o) {
             // Repeated options add up here instead of overriding each other, and they keep the
             // order of the arguments. Only the second press has a count of its own, so the first
             // gets the default.
             o.presses = {{0x0008, 1, 6}, {0x0200, 2, 1}};
         }},
        {"a@b@120",
         {"--screenshot", "a@b@120"},
         [](auto& o) {
             // The file name keeps its own @, because the split is at the last one.
             o.shots = {{"a@b", 120}};
         }},
    });
}

// Covers how arguments are paired and which one wins. Of two disc images or two launcher choices
// the later counts. A trailing --nick is accepted with an empty text, unlike a trailing --wav. The
// value of --ge-record is named x.iso on purpose: it must not end up as the disc image.
// --interpreter stands among the flags but changes no field, so the expected options do not
// mention it.
TEST(CommandLine, ArgumentsAndValues) {
    expect_cases({
        {"two images", {"a.iso", "b.iso"}, [](auto& o) { o.disc_image = "b.iso"; }},
        {"trailing nick", {"--nick"}, given(&Options::nick, &Options::nick_given, "")},
        {"a value is not an image", {"--wav", "x.wav"}, [](auto& o) { o.wav_path = "x.wav"; }},
        {"nor a recording's", {"--ge-record", "x.iso"},
         [](auto& o) { o.ge_record_path = "x.iso"; }},
        {"hidden is fast",
         {"--hidden"},
         [](auto& o) {
             // Both fields are expected although only --hidden was typed.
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
        {"demo", {"--demo"}, [](auto& o) { o.demo = true; }},
    });
}

// The re-launch options are read in a pass of their own. A lone --exec is ignored, as that pass
// wants at least two arguments. An unreadable --exec-frame silently becomes 0, while bad argument
// bytes or a bad window get a line. "0azz" stores nothing although its first pair is valid. The
// window needs exactly five fields, and 4294967296 is 2^32, too large for an int32_t.
TEST(CommandLine, ExecOptions) {
    expect_cases({
        {"all four",
         {"game.iso", "--exec", "disc0:/PSP_GAME/USRDIR/X9/BONUS.PRX", "--exec-frame", "120",
          "--exec-args", "0a1bff", "--exec-window", "10,20,970,564,1"},
         [](auto& o) {
             // Comes from the other pass: the disc image and the re-launch values must both
             // survive in one result.
             o.disc_image = "game.iso";
             o.module_path = "disc0:/PSP_GAME/USRDIR/X9/BONUS.PRX";
             o.is_exec_child = true;
             o.start_vblank = 120;
             // "0a1bff" is read in pairs: 0a, 1b, ff.
             o.module_args = {0x0a, 0x1b, 0xff};
             o.window_rect = {10, 20, 970, 564};
             // The fifth window field is 1, and a value other than 0 means fullscreen.
             o.start_fullscreen = true;
         }},
        {"lone --exec is not enough", {"--exec"}, kUnchanged},
        {"empty module path",
         {"a.iso", "--exec"},
         [](auto& o) {
             o.disc_image = "a.iso";
             // Two arguments are enough for the re-launch pass, so here the trailing --exec is
             // recorded and its empty value replaces the default module path.
             o.module_path = "";
             o.is_exec_child = true;
         }},
        {"unparsable frame",
         {"--exec-frame", "zz", "a.iso"},
         [](auto& o) { o.disc_image = "a.iso"; }},
        {"odd hex digit dropped", {"--exec-args", "0a1"}, [](auto& o) { o.module_args = {0x0a}; }},
        {"hex not hex",
         {"--exec-args", "0azz"},
         kUnchanged,
         {R"(--exec-args "0azz": not hexadecimal bytes (allowed: pairs of hex digits); ignored)"}},
        {"negative window",
         {"--exec-window", "-5,0,10,10,0"},
         [](auto& o) {
             // Window fields are signed, so a negative coordinate passes where a negative vertical
             // blank number would not. The fifth field is 0, which leaves start_fullscreen at
             // false.
             o.window_rect = {-5, 0, 10, 10};
         }},
        {"window of three fields",
         {"--exec-window", "1,2,3"},
         kUnchanged,
         {R"(--exec-window "1,2,3": not a window placement (allowed: five whole numbers L,T,R,B,F); ignored)"}},
        {"window not a number",
         {"--exec-window", "1,2,3,4,x"},
         kUnchanged,
         {R"(--exec-window "1,2,3,4,x": not a window placement (allowed: five whole numbers L,T,R,B,F); ignored)"}},
        {"window of six fields",
         {"--exec-window", "1,2,3,4,0,9"},
         kUnchanged,
         {R"(--exec-window "1,2,3,4,0,9": not a window placement (allowed: five whole numbers L,T,R,B,F); ignored)"}},
        {"window field past i32",
         {"--exec-window", "1,2,3,4294967296,0"},
         kUnchanged,
         {R"(--exec-window "1,2,3,4294967296,0": not a window placement (allowed: five whole numbers L,T,R,B,F); ignored)"}},
        // Both passes agree on which arguments are values.
        {"an option's value is not an option",
         {"--nick", "--exec", "a.iso"},
         [](auto& o) {
             // --nick consumes "--exec" in both passes. is_exec_child is not set here, so the case
             // fails if the re-launch pass were to see an option there.
             o.nick = "--exec";
             o.nick_given = true;
             o.disc_image = "a.iso";
         }},
    });
}

TEST(CommandLine, StartsFromTheStoredSettings) {
    // Each value set below differs from the default in CommandLineOptions, so a setting that was
    // not copied would show: scale 5 against 2, for example, or volume 40 against 100.
    Settings stored;
    stored.scale = 5;
    stored.res_scale = 3;
    stored.lang = 4;
    stored.nick = "Deniz";
    stored.volume = 40;
    stored.filter = 2;
    stored.software = true;
    stored.mute = true;
    // Only the scale is typed; it must win over the stored 5, and everything else must come from
    // stored.
    CommandLineOptions options = parse_command_line(Args{"--scale", "6"}, stored);
    EXPECT_EQ(options.scale, 6);
    EXPECT_TRUE(options.scale_given);
    EXPECT_EQ(options.res_scale, 3);
    // A stored value is used without being marked, as the mark stands for what was typed in this
    // run.
    EXPECT_FALSE(options.res_scale_given);
    EXPECT_EQ(options.lang, 4);
    EXPECT_EQ(options.nick, "Deniz");
    EXPECT_EQ(options.volume, 40);
    EXPECT_EQ(options.filter, 2);
    // software and muted are copied from the settings as well, but they have no mark of their own.
    EXPECT_TRUE(options.software);
    EXPECT_TRUE(options.muted);
    // One expression for the four remaining marks: a single one set by mistake makes it true.
    EXPECT_FALSE(options.lang_given || options.nick_given || options.volume_given ||
                 options.filter_given);
}

}  // namespace
}  // namespace psp
