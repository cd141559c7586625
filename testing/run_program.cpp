#include "testing/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace psp::test {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string guest_part(const std::string& out) {
    const std::string start = ", interpreted code\n";
    const size_t from = out.find(start);
    const size_t to = out.find("[kernel] sceKernelExitGame");
    if (from == std::string::npos || to == std::string::npos || to < from) return out;
    return out.substr(from + start.size(), to - from - start.size());
}

void copy_program(const fs::path& program, const fs::path& copy) {
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms::owner_all);
}

namespace {

// Everything read from `fd` until its writers are gone.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

}  // namespace

ProgramRun run_program(const fs::path& program, const std::vector<std::string>& args,
                       const fs::path& out_file, const fs::path& err_file, Output how) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    if (how == Output::Pipe && ::pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string out_target = how == Output::File ? out_file.string() : "/dev/null";
    if (how == Output::Pipe) {
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    } else if (how == Output::Closed) {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_target.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    ProgramRun run;
    if (how == Output::Pipe) {
        ::close(pipe_fds[1]);
        if (spawned == 0) run.out = drain(pipe_fds[0]);
        ::close(pipe_fds[0]);
    }
    if (spawned != 0) return run;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (how == Output::File) run.out = read_text(out_file);
    run.err = read_text(err_file);
    return run;
}

}  // namespace psp::test
