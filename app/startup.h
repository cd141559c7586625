#pragma once
// One run of the program, from the command line to its exit code.

#include <span>
#include <string>

#include "app/command_line.h"
#include "settings/settings.h"

namespace psp {

// Exit codes of a run.
inline constexpr int kExitOk = 0;
inline constexpr int kExitBootFailed = 1;
inline constexpr int kExitNoDiscImage = 2;
inline constexpr int kExitFatal = 3;

// `args` are the arguments after the program name. Returns the process's exit code.
int run_program(std::span<const std::string> args);

// Whether a run that was given no disc image would show the launcher.
bool launcher_needed(LauncherChoice choice, bool show_launcher_setting, bool shift_held,
                     bool stored_image_exists);

// After the launcher: its values where the command line gave none, its mute and renderer
// always.
void take_launcher_choices(CommandLineOptions& options, const Settings& settings);

// The settings as a successful start stores them: the disc image always, the values that the
// command line gave, and nothing of --mute or --sw.
Settings effective_settings(Settings stored, const CommandLineOptions& options,
                            const std::string& disc_image);

}  // namespace psp
