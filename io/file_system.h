#pragma once
// The game's files: the table of open files and directory listings, and the operations of the
// sceIo functions on the disc, the raw sector device and the memory stick.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "io/memstick.h"

namespace psp {
class DiscImage;
}

namespace psp::hle {

// PSP error codes, as the 32-bit results the game sees.
inline constexpr int32_t kIoNotFound = static_cast<int32_t>(0x80010002u);
inline constexpr int32_t kIoBadHandle = static_cast<int32_t>(0x80020323u);
inline constexpr int32_t kIoNoAsync = static_cast<int32_t>(0x80020329u);

struct OpenFile {
    std::string path;  // as the game gave it
    bool on_disc = false;
    uint64_t disc_offset = 0;
    uint64_t size = 0;
    uint64_t position = 0;
    HostFile host;  // memory-stick files
    bool is_listing = false;
    std::vector<ListingEntry> listing;
    uint64_t listing_index = 0;
    bool async_pending = false;
    bool close_when_collected = false;
    int64_t async_result = 0;
};

// The result that a collecting call hands the game.
struct AsyncCollect {
    int32_t status = 0;  // 0, kIoBadHandle or kIoNoAsync
    int64_t result = 0;
};

class FileSystem {
public:
    explicit FileSystem(std::filesystem::path memstick_root) : memstick_(std::move(memstick_root)) {}

    // No disc (null) makes every disc path "not found".
    void set_disc(DiscImage* disc) { disc_ = disc; }
    void set_verbose(bool verbose) { verbose_ = verbose; }
    void set_memstick_root(std::filesystem::path root) { memstick_ = MemstickFolder(std::move(root)); }
    const MemstickFolder& memstick() const { return memstick_; }

    // A handle (3 and up, never reused) or kIoNotFound; logs as sceIoOpen / sceIoOpenAsync do.
    int32_t open(std::string_view guest_path, uint32_t flags, bool async = false);
    int32_t open_directory(std::string_view guest_path);
    int32_t close(int32_t handle);  // 0 or kIoBadHandle

    // Into or from guest memory. A range outside guest memory is the fatal guest fault.
    int32_t read(int32_t handle, uint32_t address, uint32_t length);
    int32_t write(int32_t handle, uint32_t address, uint32_t length);
    // The new position, or kIoBadHandle (sign-extended) for a handle that names no file.
    int64_t seek(int32_t handle, int64_t offset, uint32_t whence);
    // Writes the next entry record at `address`: 1, 0 at the end, or kIoBadHandle.
    int32_t read_directory(int32_t handle, uint32_t address);

    // The asynchronous forms finish at once and leave their result pending.
    int32_t read_async(int32_t handle, uint32_t address, uint32_t length);
    int32_t seek_async(int32_t handle, int64_t offset, uint32_t whence);
    int32_t close_async(int32_t handle);
    AsyncCollect collect(int32_t handle);

    int32_t make_directory(std::string_view guest_path);
    int32_t rename(std::string_view old_path, std::string_view new_path);

    // For tests and the thread dump.
    const OpenFile* find(int32_t handle) const;

private:
    OpenFile* lookup(int32_t handle);
    int32_t add(OpenFile file);
    int32_t open_disc_file(OpenFile& file, const std::string& path);
    int32_t open_memstick_file(OpenFile& file, const std::string& path, uint32_t flags);
    bool list_disc(const std::string& path, std::vector<ListingEntry>& listing) const;
    int32_t read_disc(OpenFile& file, uint32_t address, uint32_t length);
    int32_t read_memstick(OpenFile& file, uint32_t address, uint32_t length);
    int32_t set_async(int32_t handle, int64_t result);

    DiscImage* disc_ = nullptr;
    bool verbose_ = false;
    MemstickFolder memstick_;
    std::map<int32_t, OpenFile> files_;
    int32_t next_handle_ = 3;
};

// The entry record of sceIoDread: an 88-byte stat block, then a 256-byte name field.
inline constexpr uint32_t kDirentNameOffset = 88;
inline constexpr uint32_t kDirentSize = kDirentNameOffset + 256;

}  // namespace psp::hle
