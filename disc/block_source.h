#pragma once
// Where the bytes of a disc image come from: the image file as it stands (an ISO), or a
// compressed image (CSO, ZSO; disc/compressed_image.h) that is read block by block. The ISO9660
// reader reads through this alone, so every place that takes an ISO takes the others too.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace psp {

class BlockSource {
  public:
    virtual ~BlockSource() = default;

    // The size of the disc image in bytes; for a compressed image, of the disc it holds.
    virtual uint64_t size() const = 0;
    // Reads count bytes at offset. False when offset + count passes size(), when the file comes
    // up short, or when a block is damaged.
    virtual bool read(uint64_t offset, uint64_t count, void* destination) = 0;

    // Why the last read failed when there is more to say than that it did ("damaged CSO block
    // 17"); empty after a read that succeeded or only ran past the end.
    const std::string& error() const { return error_; }

  protected:
    std::string error_;
};

// "cannot open PATH (reason)", with the reason as the system gives it.
std::string cannot_open_message(const std::filesystem::path& path);

// Opens the image at path: a CSO or ZSO file by its first four bytes, any other file as plain
// bytes. Null with the error text when the file cannot be opened (cannot_open_message) or a
// compressed image's header or index is damaged.
std::unique_ptr<BlockSource> open_block_source(const std::filesystem::path& path,
                                               std::string& error);

}  // namespace psp
