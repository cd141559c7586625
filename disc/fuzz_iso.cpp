// Opens the input as a disc image, then walks and reads everything it lists.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "disc/fuzz_memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    psp::fuzz::MemoryFile memory(data, size);
    if (memory.fd < 0) return 0;
    psp::DiscImage image;
    std::string error;
    if (!image.open(memory.path(), error)) return 0;

    std::vector<uint8_t> bytes;
    for (const psp::DiscEntry& entry : image.entries()) {
        // Listed paths are already normalised, so looking one up by its own text has to succeed,
        // even among duplicates.
        if (image.find(entry.path) == nullptr) __builtin_trap();
        image.read_file(entry, bytes);
        // A read must leave either the whole length or nothing; a partly filled buffer traps.
        if (!entry.is_directory && bytes.size() != entry.length && !bytes.empty()) __builtin_trap();
    }
    uint8_t sector[psp::kSectorSize];
    const uint64_t last = image.size() >= sizeof sector ? image.size() - sizeof sector : 0;
    // The last two offsets lie at and past the end, where the range check must refuse before
    // touching the buffer.
    for (uint64_t offset : {uint64_t{0}, last, image.size(), image.size() + 1})
        image.read_at(offset, sizeof sector, sector);
    return 0;
}
