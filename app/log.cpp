#include "app/log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/program_dir.h"

namespace psp {
namespace {

std::filesystem::path& current_log_path() {
    static std::filesystem::path path;
    return path;
}

// The process that copies the output to the terminal and the log (pid 0 when there is none),
// and the terminal itself, which the streams go back to once the copying ends.
struct OutputCopy {
    pid_t pid = 0;
    int terminal = -1;
};
OutputCopy& output_copy() {
    static OutputCopy copy;
    return copy;
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The copying process: everything from the pipe goes to the terminal and to the log until the
// last writer has closed it. It outlives a crash of the program, so the crash report reaches
// both; Ctrl+C and a closed terminal reach the program, not this copy.
[[noreturn]] void copy_output(int from, int terminal, int log) {
    for (int signal : {SIGINT, SIGQUIT, SIGTSTP, SIGHUP, SIGPIPE}) ::signal(signal, SIG_IGN);
    bool to_terminal = true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const auto size = static_cast<size_t>(n);
        // A terminal that went away leaves the log to go on with.
        if (to_terminal) to_terminal = write_all(terminal, buffer, size);
        write_all(log, buffer, size);
    }
    ::_exit(0);
}

// Both standard streams become the pipe of a copying process; false (nothing changed) when
// the pipe or the process cannot be made.
bool start_copy(int log) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    const int terminal = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (terminal < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[1]);
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        copy_output(ends[0], terminal, log);
    }
    ::close(ends[0]);
    if (pid < 0) {
        ::close(terminal);
        ::close(ends[1]);
        return false;
    }
    output_copy() = {pid, terminal};
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    return true;
}

}  // namespace

OutputKind standard_output_kind() {
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0) return OutputKind::Other;
    if (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode)) return OutputKind::FileOrPipe;
    if (::isatty(STDOUT_FILENO)) return OutputKind::Terminal;
    return OutputKind::Other;
}

void open_log(bool is_exec_child) {
    const OutputKind kind = standard_output_kind();
    if (kind == OutputKind::FileOrPipe) return;
    std::filesystem::path path = data_dir() / kLogFileName;
    // An exec child continues its parent's log, so one file covers the whole chain.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (is_exec_child ? 0 : O_TRUNC);
    int fd = path.has_parent_path() ? ::open(path.c_str(), flags, 0644) : -1;
    // Without the file the output stays where it was; the run goes on either way.
    if (fd < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    if (kind == OutputKind::Terminal) {
        const bool copying = start_copy(fd);
        ::close(fd);
        if (!copying) return;
    } else {
        // Replacing the descriptors rather than the streams also catches raw writes to them
        // (the crash report) and hands the log to any process started from here.
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        if (fd != STDOUT_FILENO && fd != STDERR_FILENO) ::close(fd);
    }
    std::clearerr(stdout);
    std::clearerr(stderr);
    current_log_path() = path;
}

void close_log(bool wait) {
    const OutputCopy copy = output_copy();
    if (copy.pid == 0) return;
    output_copy() = {};
    std::fflush(stdout);
    std::fflush(stderr);
    // Whatever comes after the run (a sanitizer's report at exit) goes straight to the terminal.
    ::dup2(copy.terminal, STDOUT_FILENO);
    ::dup2(copy.terminal, STDERR_FILENO);
    ::close(copy.terminal);
    if (!wait) return;
    while (::waitpid(copy.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

const std::filesystem::path& log_path() {
    return current_log_path();
}

std::string normalise_build_date(std::string_view date) {
    std::string out;
    for (char c : date) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string format_system_information(std::string_view build_date, std::string_view kernel_release,
                                      std::string_view gpu) {
    std::string text = "Tessara-Port ";
    text += kVersion;
    text += " (built ";
    text += normalise_build_date(build_date);
    text += ")\nLinux ";
    text += kernel_release;
    text += "\nGPU: ";
    text += gpu.empty() ? std::string_view("unknown") : gpu;
    text += "\n";
    return text;
}

namespace {
// The OpenGL renderer string, once a context exists; the start-up block is printed before.
std::string& gpu_name() {
    static std::string name;
    return name;
}
}  // namespace

void set_gpu_name(std::string name) {
    // At most 127 bytes, cut before a character rather than inside one.
    size_t size = std::min<size_t>(name.size(), 127);
    while (size > 0 && size < name.size() && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80)
        --size;
    name.resize(size);
    gpu_name() = std::move(name);
}

std::string system_information() {
    struct utsname names {};
    std::string_view release = uname(&names) == 0 ? names.release : "unknown";
    return format_system_information(__DATE__, release, gpu_name());
}

}  // namespace psp
