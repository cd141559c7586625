#pragma once
// Running the program that the game asked for: a new process of this program on the same disc
// image and options, told by the --exec options what to boot and where the run stands.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "kernel/kernel.h"

namespace psp {

// Where the run ended, for the new process to continue from.
struct RelaunchState {
    uint64_t vblank_count = 0;  // including this run's own start value
    WindowRect window;          // the windowed rectangle, read after leaving fullscreen
    bool fullscreen = false;    // whether the window was fullscreen when the run ended
};

// The new process's whole argument list, its program name first. `own_args` are this process's
// arguments after the program name.
std::vector<std::string> relaunch_arguments(std::span<const std::string> own_args,
                                            const std::string& disc_image,
                                            const hle::ExecRequest& request,
                                            const RelaunchState& state);

// "%02x" per byte.
std::string hex_bytes(std::span<const uint8_t> bytes);

// The exit code of a finished child process as a wait status reports it: its own code, or
// 128 + the signal that ended it.
int exit_code_of_status(int status);

// Starts the new process from this program's own file. A hidden run waits for it and returns its
// exit code; otherwise 0 once it has started. 1 with "cannot start %s: error %lu" on standard
// error when it cannot be started.
int relaunch(std::span<const std::string> own_args, const std::string& disc_image,
             const hle::ExecRequest& request, const RelaunchState& state, bool hidden);

// The same with the program file given, for tests.
int relaunch_program(const std::string& program_file, std::span<const std::string> own_args,
                     const std::string& disc_image, const hle::ExecRequest& request,
                     const RelaunchState& state, bool hidden);

}  // namespace psp
