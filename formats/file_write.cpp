#include "formats/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace psp {

namespace {

// A name beside the target that no one else uses: O_EXCL below refuses anything already there,
// including a planted symbolic link.
std::filesystem::path temporary_name(const std::filesystem::path& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" +
                         std::to_string(counter.fetch_add(1)) + "-" + std::to_string(attempt);
    std::filesystem::path temp = path;
    temp += suffix;
    return temp;
}

int create_exclusive(const std::filesystem::path& path, std::filesystem::path& temp) {
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        temp = temporary_name(path, attempt);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;  // a write that takes nothing has no reason of its own
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool write_file_replacing(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                          std::error_code* error) {
    const auto fail = [error](int code) {
        if (error) *error = std::error_code(code, std::generic_category());
        return false;
    };
    if (path.empty() || !path.has_filename()) return fail(EISDIR);
    std::filesystem::path temp;
    int fd = create_exclusive(path, temp);
    if (fd < 0) return fail(errno);
    // A replaced file keeps its permissions.
    struct stat old_file {};
    if (::stat(path.c_str(), &old_file) == 0) ::fchmod(fd, old_file.st_mode & 07777);
    // The data must be on disk before the rename, or a crash could leave an empty file under
    // the old name.
    bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    int reason = ok ? 0 : errno;
    ok = (::close(fd) == 0) && ok;
    if (!ok && reason == 0) reason = errno;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok && reason == 0) reason = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(reason);
    }
    return true;
}

}  // namespace psp
