#pragma once
// The program's options: read in three passes over the arguments after the program name.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace psp {

inline constexpr const char* kDefaultModulePath = "disc0:/PSP_GAME/SYSDIR/EBOOT.BIN";
// Vblanks a --press holds its button when no count is given.
inline constexpr uint64_t kDefaultPressCount = 6;

struct ScheduledShot {
    std::string file;
    uint64_t vblank = 0;

    bool operator==(const ScheduledShot&) const = default;
};

struct ScheduledPress {
    int32_t buttons = 0;  // PSP controller bits
    uint64_t first_vblank = 0;
    uint64_t count = 0;

    bool operator==(const ScheduledPress&) const = default;
};

struct WindowRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    bool operator==(const WindowRect&) const = default;
};

enum class LauncherChoice { Default, Always, Never };

// One line of --help: the option, the name of its value (empty: it takes none) and what it does.
struct OptionHelp {
    std::string_view name;
    std::string_view value;
    std::string_view help;
};

struct CommandLineOptions {
    std::string disc_image;
    std::string module_path = kDefaultModulePath;
    bool is_exec_child = false;
    uint64_t start_vblank = 0;
    std::vector<uint8_t> module_args;
    WindowRect window_rect;
    bool start_fullscreen = false;

    int scale = 2;
    bool scale_given = false;
    int res_scale = 2;
    bool res_scale_given = false;
    int lang = 1;
    bool lang_given = false;
    std::string nick = "PSP";
    bool nick_given = false;
    int volume = 100;
    bool volume_given = false;
    int filter = 0;
    bool filter_given = false;

    bool dump_textures = false;
    bool software = false;
    LauncherChoice launcher = LauncherChoice::Default;
    std::string launcher_picture_folder;
    bool fast = false;
    bool hidden = false;
    bool trace = false;
    bool muted = false;
    bool report = false;
    std::string wav_path;
    std::string ge_record_path;  // the display-list recording, if any
    uint64_t stop_after_vblanks = 0;  // 0 = never
    std::vector<ScheduledShot> shots;
    std::vector<ScheduledPress> presses;
    bool demo = false;  // the program's own demo disc when no image is given

    // One line for each value that was refused or changed and each unknown option, in argument
    // order; the start-up prints them.
    std::vector<std::string> notes;

    bool operator==(const CommandLineOptions&) const = default;
};

// Whether the option takes the next argument as its value.
bool option_takes_value(std::string_view arg);

// The PSP bits of a --press button name (exact match); 0 for an unknown name.
int32_t press_button_bits(std::string_view name);

// First pass: true when any argument is exactly --version.
bool has_version_option(std::span<const std::string> args);
// Next to it: --help or -h anywhere.
bool has_help_option(std::span<const std::string> args);
// "usage: ..." and one line for each option.
std::string help_text();

// Second pass: records only --exec, --exec-frame, --exec-args and --exec-window, and only when
// there are at least two arguments.
void apply_exec_options(std::span<const std::string> args, CommandLineOptions& options);

// Third pass: takes the stored values from the settings, then applies every other option in
// argument order, later ones overriding earlier ones.
void apply_options(std::span<const std::string> args, const Settings& settings,
                   CommandLineOptions& options);

// The second and third passes together.
CommandLineOptions parse_command_line(std::span<const std::string> args, const Settings& settings);

// Value parsers of the exec options; each returns false and leaves `out` alone when the text is
// not in its format.
bool parse_exec_args(std::string_view text, std::vector<uint8_t>& out);
bool parse_exec_window(std::string_view text, WindowRect& rect, bool& fullscreen);

}  // namespace psp
