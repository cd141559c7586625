#pragma once
// The memory stick: a host folder that the game's "ms0:" paths are confined to.
//
// Every path is walked one component at a time from an open handle of the folder itself, each
// component matched case-insensitively against what exists (the PSP's FAT ignores case) and
// opened without following symbolic links. A link planted inside the folder therefore leads
// nowhere: any path through or onto one fails, and listings leave links out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace psp::hle {

// PSP open flags.
inline constexpr uint32_t kOpenWrite = 0x0002;
inline constexpr uint32_t kOpenAppend = 0x0100;
inline constexpr uint32_t kOpenCreate = 0x0200;
inline constexpr uint32_t kOpenTruncate = 0x0400;

struct ListingEntry {
    std::string name;
    bool is_directory = false;
    uint64_t size = 0;
    int64_t modified = 0;  // seconds since 1970-01-01 UTC
};

// An open host file; move-only, closed by the destructor.
class HostFile {
public:
    HostFile() = default;
    explicit HostFile(int fd) : fd_(fd) {}
    HostFile(HostFile&& other) noexcept : fd_(other.release()) {}
    HostFile& operator=(HostFile&& other) noexcept;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    ~HostFile();

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Up to `count` bytes; fewer only at the end of the file. -1 on a host error.
    int64_t read(void* destination, uint64_t count);
    // All `count` bytes or false.
    bool write(const void* source, uint64_t count);
    // whence: 0 start, 1 current, 2 end (as lseek). The new position, or -1.
    int64_t seek(int64_t offset, int whence);
    int64_t position() { return seek(0, 1); }
    // -1 on a host error.
    int64_t size() const;

private:
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int fd_ = -1;
};

class MemstickFolder {
public:
    explicit MemstickFolder(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }

    // `path` is the part after the device name. Flags as sceIoOpen; see open_file in the .cpp.
    std::optional<HostFile> open_file(std::string_view path, uint32_t flags) const;
    // The folder's files and folders sorted by name, without "." and "..".
    std::optional<std::vector<ListingEntry>> list(std::string_view path) const;
    // Creates the folder and any missing parents; true also when it exists already.
    bool make_directories(std::string_view path) const;
    // Renames a file or folder; the target's folder must exist.
    bool rename(std::string_view from, std::string_view to) const;
    // The open folder at `path`, for callers that work inside it with the functions below;
    // `create` makes it and any missing parents.
    std::optional<HostFile> open_folder(std::string_view path, bool create) const;

private:
    std::filesystem::path root_;
};

// The same rules one level at a time, inside a folder opened by open_folder.
// The name under which `wanted` exists in `dir`: itself, else the first case-insensitive match in
// byte order (a Linux folder can hold names that FAT would take for one).
std::optional<std::string> find_entry(const HostFile& dir, const std::string& wanted);
// A sub-folder, never through a link; with `create` it is made with the given case when nothing
// of that name exists.
std::optional<HostFile> open_subfolder(const HostFile& dir, const std::string& name, bool create);
// The folder's files and folders sorted by name, without "." and ".." and without links.
std::optional<std::vector<ListingEntry>> list_folder(const HostFile& dir);
// Every name in the folder but "." and "..", links and other kinds included, unsorted.
std::optional<std::vector<std::string>> entry_names(const HostFile& dir);

}  // namespace psp::hle
