#pragma once
// A disc image in ISO9660 form: the directory tree read once, files and raw ranges read on demand.
// The image file is an ISO or a compressed image (CSO, ZSO), read through disc/block_source.h.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "disc/block_source.h"

namespace psp {

inline constexpr uint32_t kSectorSize = 2048;

struct DiscEntry {
    std::string path;  // upper case from the root: /PSP_GAME/ and /PSP_GAME/PARAM.SFO
    uint32_t extent = 0;
    uint32_t length = 0;
    bool is_directory = false;
};

class DiscImage {
public:
    // Drops any previous state first. On failure returns false with the error text.
    bool open(const std::filesystem::path& path, std::string& error);

    // The path is normalised (leading "/", upper case); directories need their trailing "/".
    const DiscEntry* find(std::string_view path) const;
    // False for a directory or a range outside the image; an empty file gives true.
    bool read_file(const DiscEntry& entry, std::vector<uint8_t>& out);
    // False when offset + count passes the image size or the read comes up short.
    bool read_at(uint64_t offset, uint64_t count, void* destination);

    uint64_t size() const { return size_; }
    const std::vector<DiscEntry>& entries() const { return entries_; }

private:
    struct Walk;
    bool read_directory(Walk& walk, uint32_t extent, uint32_t length, const std::string& dir,
                        std::string& error);
    // The reason the last read failed when the source has one (a damaged block), else `text`.
    std::string read_error(std::string text) const;

    std::unique_ptr<BlockSource> source_;
    uint64_t size_ = 0;
    std::vector<DiscEntry> entries_;
};

}  // namespace psp
