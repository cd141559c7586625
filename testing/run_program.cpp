/*
 * Starts a program with posix_spawn and collects its exit code and output. run_program builds the
 * argument and environment arrays, describes the child's descriptors as spawn file actions,
 * spawns, drains the pipe or terminal to its end and only then waits; output files are read back
 * after the wait. Waiting before draining could hang, as a child blocks once a pipe is full. The
 * other helpers give a test its own copy of a program and cut the guest's lines out of a run's
 * output.
 */
#include "testing/run_program.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

extern char** environ;

namespace psp::test {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// For "boot, interpreted code\nhi\n[kernel] sceKernelExitGame", `from` is 4, the marker has 19
// characters and `to` is 26, so 3 characters remain: "hi\n".
std::string guest_part(const std::string& out) {
    const std::string start = ", interpreted code\n";
    const size_t from = out.find(start);
    const size_t to = out.find("[kernel] sceKernelExitGame");
    if (from == std::string::npos || to == std::string::npos || to < from) return out;
    return out.substr(from + start.size(), to - from - start.size());
}

// The folder of `copy` must exist and `copy` itself must not, or copy_file throws.
void copy_program(const fs::path& program, const fs::path& copy, bool portable) {
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms::owner_all);
    // The temporary stream creates an empty file and closes it at once.
    if (portable) std::ofstream(copy.parent_path() / "portable.txt");
}

namespace {

// Everything read from `fd` until its writers are gone (a terminal then reports EIO).
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of a pipe; an error other than EINTR also ends the loop, keeping the
        // text read so far.
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Without a '=' find gives npos and the whole entry is the name: "DISPLAY" stays "DISPLAY", while
// "A=b=c" gives "A".
std::string name_of(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// The parent's environment with the test's defaults and then `changes` applied.
std::vector<std::string> child_environment(const fs::path& program, const Environment& changes) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);
    // No display of the user's: a message box there would wait for a click nobody gives.
    Environment all = {"XDG_DATA_HOME=" + (program.parent_path() / "xdg-data").string(),
                       "SDL_VIDEODRIVER=offscreen", "DISPLAY", "WAYLAND_DISPLAY"};
    // The caller's changes come last so that they override the defaults: "DISPLAY=:1" is added
    // again after the default has removed DISPLAY.
    all.insert(all.end(), changes.begin(), changes.end());
    for (const std::string& change : all) {
        const std::string name = name_of(change);
        // Erasing first leaves one entry per name, and a bare name then simply stays erased.
        std::erase_if(entries, [&](const std::string& entry) { return name_of(entry) == name; });
        if (change.find('=') != std::string::npos) entries.push_back(change);
    }
    return entries;
}

// A pseudo-terminal that passes output through as it is (no "\r" before each "\n").
bool open_terminal(int& controller, int& terminal) {
    if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) return false;
    termios settings{};
    // If the settings cannot be read, the terminal is still used, with its output processing left
    // on.
    if (::tcgetattr(terminal, &settings) == 0) {
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ::tcsetattr(terminal, TCSANOW, &settings);
    }
    return true;
}

}  // namespace

ProgramRun run_program(const fs::path& program, const std::vector<std::string>& args,
                       const fs::path& out_file, const fs::path& err_file, Output how,
                       const Environment& environment) {
    // `argv` points into these strings, so `words` must stay unchanged and alive until the spawn;
    // `env_entries` and `envp` are tied in the same way.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_entries = child_environment(program, environment);
    std::vector<char*> envp;
    for (std::string& entry : env_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    if (how == Output::Pipe && ::pipe(pipe_fds) != 0) return {};
    if (how == Output::Terminal && !open_terminal(pipe_fds[0], pipe_fds[1])) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string out_target = how == Output::File ? out_file.string() : "/dev/null";
    if (how == Output::Terminal) {
        // The actions run in the child in this order: the duplicates must be made before the
        // original descriptor is closed.
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    } else if (how == Output::Pipe) {
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    } else if (how == Output::Closed) {
        // The child starts with no descriptor 1, whereas with DevNull its writes succeed and
        // vanish.
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_target.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (how != Output::Terminal) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = 0;
    // posix_spawn returns the error number itself and does not search PATH.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);

    ProgramRun run;
    // The parent's copy of the writing end has to go first, or drain would never see the end of
    // the output.
    if (how == Output::Pipe || how == Output::Terminal) {
        ::close(pipe_fds[1]);
        if (spawned == 0) run.out = drain(pipe_fds[0]);
        ::close(pipe_fds[0]);
    }
    if (spawned != 0) return run;
    int status = 0;
    // A child ended by a signal keeps the exit code -1, but its output is still collected below.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (how == Output::File) run.out = read_text(out_file);
    if (how != Output::Terminal) run.err = read_text(err_file);
    return run;
}

}  // namespace psp::test
