/*
 * Turns the program's arguments into one CommandLineOptions value. parse_command_line runs
 * apply_exec_options and then apply_options over the same list, and both walk it through
 * walk_arguments, which asks the kOptions table whether an option takes the next argument;
 * help_text prints that same table. The setters check a value before they store it, and a value
 * that is refused or clamped leaves a line in options.notes instead of being printed here.
 * apply_options first copies the stored settings into the options, so the arguments can override
 * them.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace psp {
namespace {

struct ButtonName {
    std::string_view name;
    int32_t bits;
};

// No entry may have bits of 0: press_button_bits returns 0 for a name it does not find, and
// add_press refuses on that. The order is also the order in which a refused --press lists the
// names, which the tests compare word for word.
constexpr std::array<ButtonName, 12> kButtonNames = {{
    {"START", 0x0008},
    {"SELECT", 0x0001},
    {"CROSS", 0x4000},
    {"CIRCLE", 0x2000},
    {"SQUARE", 0x8000},
    {"TRIANGLE", 0x1000},
    {"UP", 0x0010},
    {"DOWN", 0x0040},
    {"LEFT", 0x0080},
    {"RIGHT", 0x0020},
    {"L", 0x0100},
    {"R", 0x0200},
}};

// Every option, in the order --help lists them; an option with a value name takes a value.
constexpr OptionHelp kOptions[] = {
    {"--version", "", "print the version and exit"},
    {"--help", "", "print these options and exit (also -h)"},
    {"--demo", "", "without a disc image argument, play the demo disc (it is never stored)"},
    {"--scale", "N", "window size as a multiple of 480x272, 1 to 8 (saved)"},
    {"--res-scale", "N", "rendering resolution multiple of the GPU renderer, 1 to 4 (saved)"},
    {"--lang", "CODE", "the game's language: ja, en, fr, es, de, it or 0 to 5 (saved)"},
    {"--nick", "TEXT", "the nickname the game sees (saved)"},
    {"--volume", "N", "volume in percent, 0 to 100 (saved)"},
    {"--filter", "NAME", "display filter: smooth, sharp, pixels, crt (saved)"},
    {"--sw", "", "use the software renderer for this run"},
    {"--launcher", "", "show the launcher even when a stored disc image exists"},
    {"--no-launcher", "", "show the launcher only when the stored disc image is missing"},
    {"--dump-launcher", "DIR", "draw the launcher's pages into PNG files in DIR and exit"},
    {"--dump-textures", "", "write every decoded texture into the textures folder"},
    {"--fast", "", "no frame pacing"},
    {"--hidden", "", "unattended run: no window shown, no sound, nothing saved (implies --fast)"},
    {"--mute", "", "start muted"},
    {"--trace", "", "print every system call the game makes"},
    {"--report", "", "save a bug report when the run ends"},
    {"--wav", "FILE", "record the game's sound into a WAV file"},
    {"--ge-record", "FILE", "record the display lists the game runs into FILE (tessara-ge-replay)"},
    {"--frames", "N", "stop after N vertical blanks (0: never)"},
    {"--screenshot", "FILE@N", "save a screenshot into FILE right after vertical blank N"},
    {"--press", "BUTTON@N[:COUNT]", "hold BUTTON from vertical blank N on for COUNT blanks (6)"},
    {"--interpreter", "", "accepted for old command lines; the interpreter is always used"},
    {"--exec", "PATH", "(re-launch) the game's module to start"},
    {"--exec-frame", "N", "(re-launch) the vertical blank count to continue from"},
    {"--exec-args", "HEX", "(re-launch) the module's argument bytes"},
    {"--exec-window", "L,T,R,B,F", "(re-launch) the window's place and fullscreen flag"},
};

// The match is exact and case-sensitive, so "--SW" is not found. The pointer leads into the
// constant table and stays valid for the whole run.
const OptionHelp* find_option(std::string_view arg) {
    for (const OptionHelp& option : kOptions) {
        if (option.name == arg) return &option;
    }
    return nullptr;
}

// An unknown option counts as taking no value, so in `--foo a.iso` the second argument is still
// read as the disc image.
bool takes_value(std::string_view arg) {
    const OptionHelp* option = find_option(arg);
    return option && !option->value.empty();
}

// One line for the user about an option's value: `--scale "abc": not a whole number (allowed:
// 1 to 8); ignored`.
void note(CommandLineOptions& options, std::string_view option, std::string_view value,
          std::string_view problem, std::string_view allowed, std::string_view outcome) {
    std::string line(option);
    // The quotes keep an empty value visible, as when an option stands last and has nothing after
    // it.
    line += " \"";
    line += value;
    line += "\": ";
    line += problem;
    line += " (allowed: ";
    line += allowed;
    line += "); ";
    line += outcome;
    options.notes.push_back(std::move(line));
}

// Calls visit(argument, value) for every argument in order. A value-taking option consumes the
// next argument; in last position its value is empty. Both passes walk the arguments this way so
// that they agree on which arguments are values.
template <typename Visit>
void walk_arguments(std::span<const std::string> args, Visit&& visit) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view value;
        // Advancing i here keeps a value from being visited as an argument: `--nick --exec a.iso`
        // yields ("--nick", "--exec") and then ("a.iso", ""). Both views point into args, so visit
        // must copy what it wants to keep.
        if (takes_value(arg) && i + 1 < args.size()) value = args[++i];
        visit(arg, value);
    }
}

// The whole text must be the number; "12abc", "-1" and "" are not numbers of vblanks.
template <typename Int>
bool parse_whole(std::string_view text, Int& out, int base = 10) {
    if (text.empty()) return false;
    Int value{};
    // from_chars accepts no leading space and no '+', and a '-' only for signed types. So "-1"
    // fails for a vertical blank number, which is unsigned, but passes for a window coordinate. A
    // number too large for Int sets ec rather than wrapping.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // An end before the end of the text means something follows the digits: "12abc" stops at the
    // 'a' and is refused.
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    // Written only on success. Callers rely on it: after `--frames 500 --frames x` the 500 is
    // still in place.
    out = value;
    return true;
}

// A whole decimal number with an optional sign; numbers past the range of int saturate, so
// that they are clamped like any other value out of range.
bool parse_int(std::string_view text, int& out) {
    // This copy serves only to check the characters; the sign stays in text for the conversion at
    // the end.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    // A sign alone, as in "-", has no digits and is not a number.
    if (digits.empty()) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    out = read_leading_int(text);
    return true;
}

bool begins_with_dashes(std::string_view arg) {
    return arg.starts_with("--");
}

constexpr std::string_view kShotAllowed = "FILE@N, N a vertical blank number";

void add_shot(std::string_view value, CommandLineOptions& options) {
    // The last @ separates, because a file name may contain one: "a@b@120" is the file "a@b" at
    // vertical blank 120.
    const size_t at = value.rfind('@');
    const auto refuse = [&](std::string_view problem) {
        note(options, "--screenshot", value, problem, kShotAllowed, "ignored");
    };
    if (at == std::string_view::npos) return refuse("no @ before the vertical blank");
    if (at == 0) return refuse("no file name before @");
    // The 0 is only a placeholder until parse_whole fills it in. The shot joins the list after
    // that succeeds, so a refused one leaves no entry behind.
    ScheduledShot shot{std::string(value.substr(0, at)), 0};
    if (!parse_whole(value.substr(at + 1), shot.vblank)) {
        return refuse("not a vertical blank number after @");
    }
    options.shots.push_back(std::move(shot));
}

void add_press(std::string_view value, CommandLineOptions& options) {
    // Built from the button table so that the line for a refused value names exactly the buttons
    // press_button_bits knows.
    std::string allowed = "BUTTON@N or BUTTON@N:COUNT, BUTTON one of";
    for (const ButtonName& button : kButtonNames) {
        allowed += ' ';
        allowed += button.name;
    }
    const auto refuse = [&](std::string_view problem) {
        note(options, "--press", value, problem, allowed, "ignored");
    };
    // The first @ will do here, unlike in add_shot, because no button name contains one.
    const size_t at = value.find('@');
    if (at == std::string_view::npos) return refuse("no @ before the vertical blank");
    // "CROSS@100:3" becomes {0x4000, 100, 3}. The default count of 6 set here stays when there is
    // no colon, so "CROSS@100" becomes {0x4000, 100, 6}.
    ScheduledPress press{press_button_bits(value.substr(0, at)), 0, kDefaultPressCount};
    if (press.buttons == 0) return refuse("not a button name");
    std::string_view when = value.substr(at + 1);
    // Without a colon this is npos, and substr(0, npos) below then takes everything after the @ as
    // the vertical blank.
    const size_t colon = when.find(':');
    if (!parse_whole(when.substr(0, colon), press.first_vblank)) {
        return refuse("not a vertical blank number after @");
    }
    // Once there is a colon a count must follow: "CROSS@100:" is refused and does not fall back to
    // the default.
    if (colon != std::string_view::npos && !parse_whole(when.substr(colon + 1), press.count)) {
        return refuse("not a count of vertical blanks after :");
    }
    options.presses.push_back(press);
}

// A number option: used when it is a number, kept within low..high (and said so), and marked
// as given only then, so a refused value is neither used nor saved.
void set_number(CommandLineOptions& options, std::string_view option, std::string_view value,
                int low, int high, int& field, bool& given) {
    const std::string allowed = std::to_string(low) + " to " + std::to_string(high);
    int number = 0;
    if (!parse_int(value, number)) {
        note(options, option, value, "not a whole number", allowed, "ignored");
        return;
    }
    // number keeps the unclamped value for the two comparisons below; field could no longer show
    // that it was out of range. With `--volume 300`, field becomes 100, given becomes true and the
    // note says "above 100".
    field = std::clamp(number, low, high);
    given = true;
    if (number < low)
        note(options, option, value, "below " + std::to_string(low), allowed,
             "using " + std::to_string(low));
    if (number > high)
        note(options, option, value, "above " + std::to_string(high), allowed,
             "using " + std::to_string(high));
}

// The words parse_language knows; it reads anything else as English.
bool is_language(std::string_view value) {
    constexpr std::string_view kWords[] = {"ja", "jp", "en", "fr", "es", "de", "it",
                                           "0",  "1",  "2",  "3",  "4",  "5"};
    std::string lower(value);
    // Lowers ASCII letters only, so the result does not depend on the locale and bytes outside
    // ASCII pass through unchanged.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return std::find(std::begin(kWords), std::end(kWords), lower) != std::end(kWords);
}

void set_language(CommandLineOptions& options, std::string_view value) {
    // The check has to come before parse_language, whose result cannot tell "en" from a word it
    // does not know.
    if (!is_language(value)) {
        note(options, "--lang", value, "not a language",
             "ja, jp, en, fr, es, de, it or 0 to 5, in any case", "ignored");
        return;
    }
    options.lang = parse_language(value);
    options.lang_given = true;
}

void set_filter(CommandLineOptions& options, std::string_view value) {
    const int index = filter_index(value);
    // Index 0 stands both for "smooth" and for a name filter_index does not know; comparing the
    // text tells them apart. The comparison is case-sensitive.
    if (index == 0 && value != "smooth") {
        note(options, "--filter", value, "not a filter", "smooth, sharp, pixels, crt", "ignored");
        return;
    }
    options.filter = index;
    options.filter_given = true;
}

// Called for every argument of the walk, so whatever is not one of these four options passes
// through without a line; apply_options deals with it later.
void apply_exec_option(std::string_view arg, std::string_view value, CommandLineOptions& options) {
    if (arg == "--exec") {
        options.module_path = std::string(value);
        // Set even when the path is empty, so `a.iso --exec` still counts as a re-launch.
        options.is_exec_child = true;
    } else if (arg == "--exec-frame") {
        // The re-launch format reads unparsable text as 0.
        if (!parse_whole(value, options.start_vblank)) options.start_vblank = 0;
    } else if (arg == "--exec-args") {
        // On failure the parser leaves module_args as it was, so only the note has to be added
        // here. The same holds for the window below.
        if (!parse_exec_args(value, options.module_args)) {
            note(options, arg, value, "not hexadecimal bytes", "pairs of hex digits", "ignored");
        }
    } else if (arg == "--exec-window") {
        if (!parse_exec_window(value, options.window_rect, options.start_fullscreen)) {
            note(options, arg, value, "not a window placement", "five whole numbers L,T,R,B,F",
                 "ignored");
        }
    }
}

// Options without a value; any other argument that begins with "--" is named and ignored.
void apply_flag(std::string_view arg, CommandLineOptions& options) {
    if (arg == "--dump-textures") {
        options.dump_textures = true;
    } else if (arg == "--sw") {
        options.software = true;
    } else if (arg == "--interpreter") {
        // The interpreter is the only way guest code runs; accepted for old command lines.
    } else if (arg == "--launcher") {
        options.launcher = LauncherChoice::Always;
    } else if (arg == "--no-launcher") {
        options.launcher = LauncherChoice::Never;
    } else if (arg == "--fast") {
        options.fast = true;
    } else if (arg == "--hidden") {
        options.hidden = true;
        // No option clears fast again, so the order of --hidden and --fast does not matter.
        options.fast = true;
    } else if (arg == "--trace") {
        options.trace = true;
    } else if (arg == "--mute") {
        options.muted = true;
    } else if (arg == "--report") {
        options.report = true;
    } else if (arg == "--demo") {
        options.demo = true;
    } else if (!find_option(arg)) {
        // Reached only for names missing from kOptions. --version and --help are in the table but
        // have no branch above, so they pass without a line; a new flag added to the table alone
        // would do the same.
        options.notes.push_back("unknown option \"" + std::string(arg) +
                                "\" (see --help); ignored");
    }
}

// apply_options sends only options here for which takes_value is true, so an option needs its
// value name in kOptions before a branch here can run.
void apply_value_option(std::string_view arg, std::string_view value, CommandLineOptions& options) {
    if (arg == "--scale") {
        set_number(options, arg, value, 1, 8, options.scale, options.scale_given);
    } else if (arg == "--res-scale") {
        set_number(options, arg, value, 1, 4, options.res_scale, options.res_scale_given);
    } else if (arg == "--lang") {
        set_language(options, value);
    } else if (arg == "--nick") {
        // Any text is accepted, an empty one too: a trailing --nick sets the nickname to "" and
        // marks it as given.
        options.nick = std::string(value);
        options.nick_given = true;
    } else if (arg == "--volume") {
        set_number(options, arg, value, 0, 100, options.volume, options.volume_given);
    } else if (arg == "--filter") {
        set_filter(options, value);
    } else if (arg == "--dump-launcher") {
        options.launcher_picture_folder = std::string(value);
    } else if (arg == "--wav") {
        // An empty value is what a trailing --wav gets from walk_arguments. A path set by an
        // earlier --wav is kept.
        if (value.empty()) {
            note(options, arg, value, "no file name", "a file to write", "no recording");
        } else {
            options.wav_path = std::string(value);
        }
    } else if (arg == "--ge-record") {
        if (value.empty()) {
            note(options, arg, value, "no file name", "a file to write", "no recording");
        } else {
            options.ge_record_path = std::string(value);
        }
    } else if (arg == "--frames") {
        // On failure parse_whole does not touch the field, so the default or an earlier --frames
        // stays in force. Unlike set_number this never clamps: a number past 64 bits is refused.
        if (!parse_whole(value, options.stop_after_vblanks)) {
            note(options, arg, value, "not a number of vertical blanks",
                 "a whole number from 0 on, 0 never stops", "ignored");
        }
    } else if (arg == "--screenshot") {
        add_shot(value, options);
    } else if (arg == "--press") {
        add_press(value, options);
    }
    // The --exec options were recorded by the second pass.
}

}  // namespace

bool option_takes_value(std::string_view arg) {
    return takes_value(arg);
}

int32_t press_button_bits(std::string_view name) {
    for (const ButtonName& button : kButtonNames) {
        if (button.name == name) return button.bits;
    }
    return 0;
}

bool has_version_option(std::span<const std::string> args) {
    // Compares the plain arguments without pairing options and values, so --version is found even
    // in `--scale --version`, where the walk would take it as the value of --scale.
    return std::find(args.begin(), args.end(), "--version") != args.end();
}

bool has_help_option(std::span<const std::string> args) {
    // Like has_version_option this ignores the pairing. "-h" is not in kOptions, so it has to be
    // compared here by name.
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& arg) { return arg == "--help" || arg == "-h"; });
}

std::string help_text() {
    std::string text = "usage: tessara [options] [disc image]\n";
    size_t width = 0;
    for (const OptionHelp& option : kOptions) {
        // The 1 is the space between an option and its value. The longest entry is `--press
        // BUTTON@N[:COUNT]` with 7 + 1 + 16 = 24 characters.
        width = std::max(width, option.name.size() + 1 + option.value.size());
    }
    for (const OptionHelp& option : kOptions) {
        std::string left = "  ";
        left += option.name;
        if (!option.value.empty()) {
            left += ' ';
            left += option.value;
        }
        // The 4 covers the indent of two and a gap of at least two. With a width of 24 every left
        // part is padded to 28 characters, so the help texts line up; resize never cuts anything,
        // as a left part has at most 26.
        left.resize(width + 4, ' ');
        text += left;
        text += option.help;
        text += '\n';
    }
    return text;
}

void apply_exec_options(std::span<const std::string> args, CommandLineOptions& options) {
    // A single argument cannot have a value after it. Without this check a lone --exec would set
    // an empty module path and is_exec_child.
    if (args.size() < 2) return;
    walk_arguments(args, [&](std::string_view arg, std::string_view value) {
        apply_exec_option(arg, value, options);
    });
}

void apply_options(std::span<const std::string> args, const Settings& settings,
                   CommandLineOptions& options) {
    // These copies must come before the walk, or the settings would overwrite what the user typed.
    // They leave the *_given marks alone, which is how a stored value stays distinguishable from
    // one given for this run.
    options.scale = settings.scale;
    options.res_scale = settings.res_scale;
    options.lang = settings.lang;
    options.nick = settings.nick;
    options.volume = settings.volume;
    options.filter = settings.filter;
    options.software = settings.software;
    options.muted = settings.mute;
    walk_arguments(args, [&](std::string_view arg, std::string_view value) {
        // A value that an option consumed never arrives here as arg, so `--wav x.wav` does not
        // turn x.wav into the disc image. With several plain arguments the last one wins.
        if (!begins_with_dashes(arg)) {
            options.disc_image = std::string(arg);
        } else if (takes_value(arg)) {
            apply_value_option(arg, value, options);
        } else {
            apply_flag(arg, options);
        }
    });
}

CommandLineOptions parse_command_line(std::span<const std::string> args, const Settings& settings) {
    CommandLineOptions options;
    // The two passes fill separate fields: apply_options does not reset what was recorded here.
    // Notes are the one thing both append to.
    apply_exec_options(args, options);
    apply_options(args, settings, options);
    return options;
}

bool parse_exec_args(std::string_view text, std::vector<uint8_t>& out) {
    // Collected in a local vector so that a bad pair late in the text leaves out untouched: "0azz"
    // reads 0x0a, then fails on "zz" and stores nothing.
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    // Needs two digits for each step, so an odd last digit is dropped: "0a1" gives the single byte
    // 0x0a.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        uint8_t byte = 0;
        // Two hex digits reach at most 0xff, so the value fits into a byte.
        if (!parse_whole(text.substr(i, 2), byte, 16)) return false;
        bytes.push_back(byte);
    }
    out = std::move(bytes);
    return true;
}

bool parse_exec_window(std::string_view text, WindowRect& rect, bool& fullscreen) {
    std::array<int32_t, 5> fields{};
    for (size_t i = 0; i < fields.size(); ++i) {
        // The first four fields end at a comma and the fifth takes all that is left. A sixth field
        // therefore makes the fifth unreadable: in "1,2,3,4,0,9" it would be "0,9", which
        // parse_whole refuses.
        size_t comma = i + 1 < fields.size() ? text.find(',') : text.size();
        if (comma == std::string_view::npos) return false;
        if (!parse_whole(text.substr(0, comma), fields[i])) return false;
        // For the last field comma equals text.size(), and removing one character more than the
        // text has would be undefined; min prevents that.
        text.remove_prefix(std::min(comma + 1, text.size()));
    }
    // Stored only after all five fields have been read, so a failure leaves both outputs as they
    // were.
    rect = {fields[0], fields[1], fields[2], fields[3]};
    fullscreen = fields[4] != 0;
    return true;
}

}  // namespace psp
