#include "app/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>

#include "platform/program_dir.h"

namespace psp {
namespace {

std::filesystem::path& current_log_path() {
    static std::filesystem::path path;
    return path;
}

}  // namespace

bool standard_output_is_valid() {
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0) return false;
    return S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode);
}

void open_log(bool is_exec_child) {
    if (standard_output_is_valid()) return;
    std::filesystem::path path = program_dir() / kLogFileName;
    // An exec child continues its parent's log, so one file covers the whole chain.
    int flags = O_WRONLY | O_CREAT | O_APPEND | (is_exec_child ? 0 : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0644);
    // Without the file the output stays where it was; the run goes on either way.
    if (fd < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    // Replacing the descriptors rather than the streams also catches raw writes to them (the
    // crash report) and hands the log to any process started from here.
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    if (fd != STDOUT_FILENO && fd != STDERR_FILENO) ::close(fd);
    std::clearerr(stdout);
    std::clearerr(stderr);
    current_log_path() = path;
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
    gpu_name() = std::move(name);
}

std::string system_information() {
    struct utsname names {};
    std::string_view release = uname(&names) == 0 ? names.release : "unknown";
    return format_system_information(__DATE__, release, gpu_name());
}

}  // namespace psp
