#pragma once
// Reading a report archive back with the system's unzip, so the tests check what a developer's
// tools see, not what the writer meant to write.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace psp::testing {

struct ToolOutput {
    int status = -1;
    std::string out;
};

// Runs a program without a shell and collects its standard output; standard error is dropped.
inline ToolOutput run_tool(std::vector<std::string> argv) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    ToolOutput result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        result.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

// The member names in the archive's order.
inline std::vector<std::string> archive_members(const std::filesystem::path& archive) {
    const ToolOutput listing = run_tool({TESSARA_UNZIP, "-Z1", archive.string()});
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t end; (end = listing.out.find('\n', start)) != std::string::npos; start = end + 1) {
        names.push_back(listing.out.substr(start, end - start));
    }
    return names;
}

inline std::string archive_member(const std::filesystem::path& archive, const std::string& name) {
    return run_tool({TESSARA_UNZIP, "-p", archive.string(), name}).out;
}

}  // namespace psp::testing
