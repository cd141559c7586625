#pragma once
// The fuzzers' input as a file: an anonymous memory file, named through /proc so that code that
// opens a path sees it.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace psp::fuzz {

struct MemoryFile {
    int fd = -1;
    MemoryFile(const uint8_t* data, size_t size) {
        fd = memfd_create("fuzz_disc", MFD_CLOEXEC);
        size_t done = 0;
        while (fd >= 0 && done < size) {
            const ssize_t n = write(fd, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    ~MemoryFile() {
        if (fd >= 0) close(fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

}  // namespace psp::fuzz
