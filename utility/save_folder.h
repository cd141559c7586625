#pragma once
// The save root, memstick/PSP/SAVEDATA, and the files of its save folders. Every name is one
// component (the save data cleans them first), looked up as the memory stick does: case-blind,
// never through a link, so nothing planted in the root leads out of it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "io/memstick.h"

namespace psp::hle {

inline constexpr const char* kSaveRootPath = "PSP/SAVEDATA";

struct FileInfo {
    bool regular = false;  // a regular file, not a link
    bool directory = false;
    uint64_t size = 0;
    int64_t modified = 0;  // seconds since 1970-01-01 UTC
};

// What stands under `name` in `folder`, without following a link; none when nothing does.
std::optional<FileInfo> file_info(const HostFile& folder, const std::string& name);
// The regular file `name`, opened for reading.
std::optional<HostFile> open_regular(const HostFile& folder, const std::string& name);
// A whole regular file of at most `limit` bytes; none when it is missing, larger or unreadable.
std::optional<std::vector<uint8_t>> read_small_file(const HostFile& folder, const std::string& name,
                                                    uint64_t limit);
// Removes a file or link; true when it was there and is gone.
bool remove_file(const HostFile& folder, const std::string& name);

class SaveRoot {
  public:
    // The save root of the memory stick; `create` makes it when it is missing.
    static std::optional<SaveRoot> open(const MemstickFolder& stick, bool create);

    const HostFile& handle() const { return dir_; }
    // True when anything of that name stands in the root.
    bool has_entry(const std::string& name) const;
    std::optional<HostFile> folder(const std::string& name, bool create) const;
    bool rename_folder(const std::string& from, const std::string& to) const;
    // The folder and everything in it; gone afterwards or false.
    bool remove_folder(const std::string& name) const;
    // The folder only when nothing is in it.
    void remove_empty_folder(const std::string& name) const;

  private:
    explicit SaveRoot(HostFile dir) : dir_(std::move(dir)) {}
    HostFile dir_;
};

// Files of one folder replaced together: each is written under a temporary name first, and only
// when all of them are on disk are they renamed over the old ones. Whatever is not committed is
// removed again, so a failure leaves the folder as it was.
class FileBatch {
  public:
    explicit FileBatch(const HostFile& folder) : folder_(folder) {}
    ~FileBatch();
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    bool add(const std::string& name, std::span<const uint8_t> bytes);
    // Refuses (changing nothing) when a target is anything but a regular file or missing.
    bool commit();

  private:
    struct Staged {
        std::string name;
        std::string temporary;
    };
    void discard();
    void remove_stale_temporaries(const std::string& name);

    const HostFile& folder_;
    std::vector<Staged> staged_;
};

}  // namespace psp::hle
