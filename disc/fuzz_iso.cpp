// Opens the input as a disc image, then walks and reads everything it lists.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/disc_image.h"

namespace {

// The image lives in an anonymous memory file, named through /proc so that open() sees a path.
struct MemoryFile {
    int fd = -1;
    explicit MemoryFile(const uint8_t* data, size_t size) {
        fd = memfd_create("fuzz_iso", MFD_CLOEXEC);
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
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile memory(data, size);
    if (memory.fd < 0) return 0;
    psp::DiscImage image;
    std::string error;
    if (!image.open(memory.path(), error)) return 0;

    std::vector<uint8_t> bytes;
    for (const psp::DiscEntry& entry : image.entries()) {
        if (image.find(entry.path) == nullptr) __builtin_trap();
        image.read_file(entry, bytes);
        if (!entry.is_directory && bytes.size() != entry.length && !bytes.empty()) __builtin_trap();
    }
    uint8_t sector[psp::kSectorSize];
    const uint64_t last = image.size() >= sizeof sector ? image.size() - sizeof sector : 0;
    for (uint64_t offset : {uint64_t{0}, last, image.size(), image.size() + 1})
        image.read_at(offset, sizeof sector, sector);
    return 0;
}
