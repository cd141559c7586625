#include "app/relaunch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace psp {
namespace {

constexpr const char* kOwnProgramFile = "/proc/self/exe";
constexpr const char* kChildProgramName = "tessara";

bool is_exec_option(std::string_view arg) {
    return arg == "--exec" || arg == "--exec-frame" || arg == "--exec-args" ||
           arg == "--exec-window";
}

// This process's options without its own --exec options and without disc image arguments (the
// chosen one stands second). The arguments are walked the way the parser walks them, so a value
// that looks like an option (a nickname "--exec") stays with its option, and a stray option
// beginning with "--exec" takes no value away from the option after it. Every disc image
// argument goes, not only the chosen one: a left-over earlier one would come last in the child
// and win there. An option that was last and so had an empty value gets that value written out,
// or it would take the child's "--exec" as its value.
void append_kept_options(std::span<const std::string> own_args, std::vector<std::string>& out) {
    for (size_t i = 0; i < own_args.size(); ++i) {
        const std::string& arg = own_args[i];
        if (!arg.starts_with("--")) continue;
        const bool takes_value = option_takes_value(arg);
        const std::string value = takes_value && i + 1 < own_args.size() ? own_args[++i] : "";
        if (is_exec_option(arg)) continue;
        out.push_back(arg);
        if (takes_value) out.push_back(value);
    }
}

// A stored disc image whose relative path begins with "--" would be read as an option by the
// child; the same file written from the current folder is not.
std::string disc_image_argument(const std::string& disc_image) {
    return disc_image.starts_with("--") ? "./" + disc_image : disc_image;
}

std::string window_text(const RelaunchState& state) {
    char text[96];
    std::snprintf(text, sizeof text, "%ld,%ld,%ld,%ld,%d", static_cast<long>(state.window.left),
                  static_cast<long>(state.window.top), static_cast<long>(state.window.right),
                  static_cast<long>(state.window.bottom), state.fullscreen ? 1 : 0);
    return text;
}

std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    return exit_code_of_status(status);
}

}  // namespace

std::string hex_bytes(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::vector<std::string> relaunch_arguments(std::span<const std::string> own_args,
                                            const std::string& disc_image,
                                            const hle::ExecRequest& request,
                                            const RelaunchState& state) {
    std::vector<std::string> args{kChildProgramName, disc_image_argument(disc_image)};
    append_kept_options(own_args, args);
    args.insert(args.end(), {"--exec", request.path});
    args.insert(args.end(), {"--exec-frame", std::to_string(state.vblank_count)});
    if (!request.arguments.empty()) {
        args.insert(args.end(), {"--exec-args", hex_bytes(request.arguments)});
    }
    args.insert(args.end(), {"--exec-window", window_text(state)});
    return args;
}

int exit_code_of_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

int relaunch_program(const std::string& program_file, std::span<const std::string> own_args,
                     const std::string& disc_image, const hle::ExecRequest& request,
                     const RelaunchState& state, bool hidden) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<std::string> words = relaunch_arguments(own_args, disc_image, request, state);
    std::vector<char*> argv = argv_of(words);

    // The child starts with no signal blocked, whatever this thread had blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, program_file.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s: error %lu\n", request.path.c_str(),
                     static_cast<unsigned long>(error));
        return 1;
    }
    return hidden ? wait_for(pid) : 0;
}

int relaunch(std::span<const std::string> own_args, const std::string& disc_image,
             const hle::ExecRequest& request, const RelaunchState& state, bool hidden) {
    return relaunch_program(kOwnProgramFile, own_args, disc_image, request, state, hidden);
}

}  // namespace psp
