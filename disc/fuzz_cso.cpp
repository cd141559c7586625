// Opens the input as a compressed disc image (CSO, ZSO): reads across its blocks straight from
// the block source, then as a disc, walking and reading what it lists. Nothing may crash, hang
// or read outside its buffers, and a read either fills its whole range or fails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/block_source.h"
#include "disc/disc_image.h"
#include "disc/fuzz_memory_file.h"

namespace {

// Files are read up to this size: a small image may claim a disc of many gigabytes.
constexpr uint64_t kLargestFileRead = 1 << 20;
constexpr uint64_t kWindow = 5000;  // more than two blocks of the usual size, not a multiple

void read_around(psp::BlockSource& source) {
    std::vector<uint8_t> bytes(kWindow);
    const uint64_t size = source.size();
    const uint64_t last = size > kWindow ? size - kWindow : 0;
    for (uint64_t offset : {uint64_t{0}, uint64_t{2047}, uint64_t{0x8000}, last / 2, last, size}) {
        const uint64_t count = std::min<uint64_t>(kWindow, size - std::min(offset, size));
        source.read(offset, count, bytes.data());
    }
    if (source.read(size, 1, bytes.data())) __builtin_trap();
    if (!source.read(size, 0, bytes.data())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    psp::fuzz::MemoryFile memory(data, size);
    if (memory.fd < 0) return 0;
    std::string error;
    if (auto source = psp::open_block_source(memory.path(), error)) {
        read_around(*source);
    } else if (error.empty()) {
        __builtin_trap();
    }

    psp::DiscImage image;
    if (!image.open(memory.path(), error)) return 0;
    std::vector<uint8_t> bytes;
    for (const psp::DiscEntry& entry : image.entries()) {
        if (entry.length > kLargestFileRead) continue;
        if (image.read_file(entry, bytes) && !entry.is_directory && bytes.size() != entry.length) {
            __builtin_trap();
        }
    }
    return 0;
}
