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

constexpr std::array<std::string_view, 16> kValueOptions = {
    "--scale",  "--res-scale",     "--lang",       "--nick",      "--volume",
    "--filter", "--dump-launcher", "--wav",        "--frames",    "--screenshot",
    "--press",  "--exec",          "--exec-frame", "--exec-args", "--exec-window",
    "--ge-record",
};

bool takes_value(std::string_view arg) {
    return std::find(kValueOptions.begin(), kValueOptions.end(), arg) != kValueOptions.end();
}

// Calls visit(argument, value) for every argument in order. A value-taking option consumes the
// next argument; in last position its value is empty. Both passes walk the arguments this way so
// that they agree on which arguments are values.
template <typename Visit>
void walk_arguments(std::span<const std::string> args, Visit&& visit) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view value;
        if (takes_value(arg) && i + 1 < args.size()) value = args[++i];
        visit(arg, value);
    }
}

// The whole text must be the number; "12abc", "-1" and "" are not numbers. --frames,
// --screenshot and --press with a vblank number that is not one are ignored rather than read as
// 0: a shot or a press at vblank 0, or a run that never stops, is not what the user asked for.
// The same holds for --exec-args and --exec-window, whose bad values leave the defaults.
template <typename Int>
bool parse_whole(std::string_view text, Int& out, int base = 10) {
    if (text.empty()) return false;
    Int value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    out = value;
    return true;
}

bool begins_with_dashes(std::string_view arg) {
    return arg.starts_with("--");
}

void add_shot(std::string_view value, CommandLineOptions& options) {
    size_t at = value.rfind('@');
    if (at == std::string_view::npos || at == 0) return;  // no "@", or no file name to write
    ScheduledShot shot{std::string(value.substr(0, at)), 0};
    if (!parse_whole(value.substr(at + 1), shot.vblank)) return;
    options.shots.push_back(std::move(shot));
}

void add_press(std::string_view value, CommandLineOptions& options) {
    size_t at = value.find('@');
    if (at == std::string_view::npos) return;
    ScheduledPress press{press_button_bits(value.substr(0, at)), 0, kDefaultPressCount};
    if (press.buttons == 0) return;
    std::string_view when = value.substr(at + 1);
    size_t colon = when.find(':');
    if (!parse_whole(when.substr(0, colon), press.first_vblank)) return;
    if (colon != std::string_view::npos && !parse_whole(when.substr(colon + 1), press.count)) {
        return;
    }
    options.presses.push_back(press);
}

int clamped_int(std::string_view value, int low, int high) {
    return std::clamp(read_leading_int(value), low, high);
}

void apply_exec_option(std::string_view arg, std::string_view value, CommandLineOptions& options) {
    if (arg == "--exec") {
        options.module_path = std::string(value);
        options.is_exec_child = true;
    } else if (arg == "--exec-frame") {
        // The re-launch format reads unparsable text as 0.
        if (!parse_whole(value, options.start_vblank)) options.start_vblank = 0;
    } else if (arg == "--exec-args") {
        parse_exec_args(value, options.module_args);
    } else if (arg == "--exec-window") {
        parse_exec_window(value, options.window_rect, options.start_fullscreen);
    }
}

// Anything else that begins with "--" is ignored.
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
        options.fast = true;
    } else if (arg == "--trace") {
        options.trace = true;
    } else if (arg == "--mute") {
        options.muted = true;
    } else if (arg == "--report") {
        options.report = true;
    }
}

void apply_value_option(std::string_view arg, std::string_view value, CommandLineOptions& options) {
    if (arg == "--scale") {
        options.scale = clamped_int(value, 1, 8);
        options.scale_given = true;
    } else if (arg == "--res-scale") {
        options.res_scale = clamped_int(value, 1, 4);
        options.res_scale_given = true;
    } else if (arg == "--lang") {
        options.lang = parse_language(value);
        options.lang_given = true;
    } else if (arg == "--nick") {
        options.nick = std::string(value);
        options.nick_given = true;
    } else if (arg == "--volume") {
        options.volume = clamped_int(value, 0, 100);
        options.volume_given = true;
    } else if (arg == "--filter") {
        options.filter = filter_index(value);
        options.filter_given = true;
    } else if (arg == "--dump-launcher") {
        options.launcher_picture_folder = std::string(value);
    } else if (arg == "--wav") {
        options.wav_path = std::string(value);
    } else if (arg == "--ge-record") {
        options.ge_record_path = std::string(value);
    } else if (arg == "--frames") {
        parse_whole(value, options.stop_after_vblanks);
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
    return std::find(args.begin(), args.end(), "--version") != args.end();
}

void apply_exec_options(std::span<const std::string> args, CommandLineOptions& options) {
    if (args.size() < 2) return;
    walk_arguments(args, [&](std::string_view arg, std::string_view value) {
        apply_exec_option(arg, value, options);
    });
}

void apply_options(std::span<const std::string> args, const Settings& settings,
                   CommandLineOptions& options) {
    options.scale = settings.scale;
    options.res_scale = settings.res_scale;
    options.lang = settings.lang;
    options.nick = settings.nick;
    options.volume = settings.volume;
    options.filter = settings.filter;
    options.software = settings.software;
    options.muted = settings.mute;
    walk_arguments(args, [&](std::string_view arg, std::string_view value) {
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
    apply_exec_options(args, options);
    apply_options(args, settings, options);
    return options;
}

bool parse_exec_args(std::string_view text, std::vector<uint8_t>& out) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        uint8_t byte = 0;
        if (!parse_whole(text.substr(i, 2), byte, 16)) return false;
        bytes.push_back(byte);
    }
    out = std::move(bytes);
    return true;
}

bool parse_exec_window(std::string_view text, WindowRect& rect, bool& fullscreen) {
    std::array<int32_t, 5> fields{};
    for (size_t i = 0; i < fields.size(); ++i) {
        size_t comma = i + 1 < fields.size() ? text.find(',') : text.size();
        if (comma == std::string_view::npos) return false;
        if (!parse_whole(text.substr(0, comma), fields[i])) return false;
        text.remove_prefix(std::min(comma + 1, text.size()));
    }
    rect = {fields[0], fields[1], fields[2], fields[3]};
    fullscreen = fields[4] != 0;
    return true;
}

}  // namespace psp
