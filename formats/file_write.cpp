/*
 * Replaces a file by writing the bytes to a new sibling, flushing it and renaming it over the
 * target. write_file_replacing opens the parent folder once and hands that descriptor to the later
 * steps, so the temporary file and the rename work in the same folder. The reason of a failure
 * travels between the steps in errno, which is why it is saved before a cleanup call can overwrite
 * it. is_temporary_of parses the name format that temporary_name builds, so the two must change
 * together.
 */
#include "formats/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace psp {

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

// A name beside the target that no one else uses: O_EXCL below refuses anything already there,
// including a planted symbolic link.
std::string temporary_name(const std::string& name, unsigned attempt) {
    // Shared by all threads, so two writes of one file at the same time get different names; the
    // pid separates processes.
    static std::atomic<unsigned> counter{0};
    return name + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + std::to_string(attempt);
}

int create_exclusive(int dir_fd, const std::string& name, std::string& temp) {
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        temp = temporary_name(name, attempt);
        int fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a taken name is worth another try. Other errors go back at once with errno intact,
        // and after 16 taken names errno is still EEXIST.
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
        // A write may take only part of the span: if 4 of 10 bytes went out, the next round offers
        // the other 6.
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> write_temporary_at(int dir_fd, const std::string& name,
                                              std::span<const uint8_t> bytes) {
    std::string temp;
    const int fd = create_exclusive(dir_fd, name, temp);
    if (fd < 0) return std::nullopt;
    // A replaced file keeps its permissions.
    struct stat old_file {};
    // fchmod ignores the umask, unlike the 0666 given at creation, which stands when there is no
    // old file. The mask drops the file type bits.
    if (::fstatat(dir_fd, name.c_str(), &old_file, 0) == 0) ::fchmod(fd, old_file.st_mode & 07777);
    // The data must be on disk before the rename, or a crash could leave an empty file under
    // the old name.
    bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    // Saved here because close may change errno.
    const int reason = ok ? 0 : errno;
    // close stands first so that it also runs after a failed write; its own failure counts too.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        const int close_reason = errno;
        ::unlinkat(dir_fd, temp.c_str(), 0);
        errno = reason != 0 ? reason : close_reason;
        return std::nullopt;
    }
    return temp;
}

bool is_temporary_of(std::string_view candidate, std::string_view name) {
    if (!candidate.starts_with(name)) return false;
    candidate.remove_prefix(name.size());
    if (!candidate.starts_with(kTemporaryMark)) return false;
    candidate.remove_prefix(kTemporaryMark.size());
    // pid-counter-attempt
    int numbers = 0;
    bool digit_before = false;
    for (const char c : candidate) {
        if (c >= '0' && c <= '9') {
            digit_before = true;
        } else if (c == '-' && digit_before) {
            ++numbers;
            digit_before = false;
        } else {
            return false;
        }
    }
    // "12-0-3" ends with two dashes counted and a digit last; "12-0-" fails for want of that
    // digit.
    return digit_before && numbers == 2;
}

bool write_file_replacing(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                          std::error_code* error) {
    const auto fail = [error](int code) {
        if (error) *error = std::error_code(code, std::generic_category());
        return false;
    };
    if (path.empty() || !path.has_filename()) return fail(EISDIR);
    // A bare "file.bin" has no parent, and opening an empty path would fail.
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
    const int dir_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return fail(errno);
    const std::string name = path.filename().string();
    const std::optional<std::string> temp = write_temporary_at(dir_fd, name, bytes);
    int reason = temp ? 0 : errno;
    bool ok = temp && ::renameat(dir_fd, temp->c_str(), dir_fd, name.c_str()) == 0;
    if (temp && !ok) {
        // Taken before unlinkat and close can replace the reason of the failed rename.
        reason = errno;
        ::unlinkat(dir_fd, temp->c_str(), 0);
    }
    ::close(dir_fd);
    return ok || fail(reason);
}

}  // namespace psp
