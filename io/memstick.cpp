/*
 * Turns game paths into open descriptors below one host folder and does the reads, writes,
 * listings and renames on those. A path is split into components, walk opens the root and goes
 * down through open_subfolder, and find_entry picks the on-disk spelling at each level. The last
 * step uses the parent's descriptor plus a single name, so the host never resolves a game path of
 * several parts. HostFile owns the descriptors handed out, and failures come back as nullopt,
 * false or -1.
 */
#include "io/memstick.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/device_path.h"

namespace psp::hle {
namespace {

// The most that one host call is asked to move, 1 GiB. It is below the Linux limit for a single
// read or write, so larger requests are split by the loops in HostFile.
constexpr uint64_t kChunk = uint64_t{1} << 30;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

// Calls `visit(name)` for every entry of the folder but "." and "..".
template <typename Visit>
bool for_each_entry(const HostFile& dir, Visit&& visit) {
    // fdopendir takes over the descriptor, so it gets a copy; the copy shares the read offset
    // with the original, hence the rewind.
    const int copy = fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* stream = fdopendir(copy);
    if (!stream) {
        // A failed fdopendir does not take the descriptor, so the copy is still ours to close.
        close(copy);
        return false;
    }
    rewinddir(stream);
    while (const dirent* entry = readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") visit(name);
    }
    // Closes the copy along with the stream; the caller's descriptor stays open.
    closedir(stream);
    return true;
}

std::optional<HostFile> checked(int fd) {
    if (fd < 0) return std::nullopt;
    return HostFile(fd);
}

// An entry that cannot be examined counts as a link, so rename refuses it.
bool is_link(const HostFile& dir, const std::string& name) {
    struct stat info;
    return fstatat(dir.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode);
}

// Device and inode together identify a folder, even when it was reached by two separate walks.
bool same_folder(const HostFile& a, const HostFile& b) {
    struct stat x, y;
    return fstat(a.fd(), &x) == 0 && fstat(b.fd(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

// The root (created when first needed), then each folder of `components` in turn.
std::optional<HostFile> walk(const std::filesystem::path& root,
                             std::span<const std::string> components, bool create) {
    // An error here shows up as a failed open below. `create` governs only the folders under the
    // root; the root itself is made even for a listing.
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    // No O_NOFOLLOW here, unlike in open_subfolder: the root may itself be a link.
    std::optional<HostFile> dir = checked(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& component : components) {
        if (!dir) break;
        // The child is opened before the assignment closes its parent, so the parent's descriptor
        // is valid for the whole lookup.
        dir = open_subfolder(*dir, component, create);
    }
    return dir;
}

// Needs at least one component, since size() - 1 would wrap around on an empty list; callers test
// for that first.
std::span<const std::string> parents(const std::vector<std::string>& components) {
    return std::span(components).first(components.size() - 1);
}

// Host calls take names through c_str() and would stop at a zero byte, acting on a shorter name
// than the one given.
bool has_zero_byte(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

HostFile& HostFile::operator=(HostFile&& other) noexcept {
    // Without this test, a self-assignment would close the descriptor and then keep its dead
    // number.
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.release();
    }
    return *this;
}

HostFile::~HostFile() {
    if (fd_ >= 0) close(fd_);
}

int64_t HostFile::read(void* destination, uint64_t count) {
    auto* bytes = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd_, bytes + done, std::min(count - done, kChunk));
        // A signal arrived before any data was moved, so the same range is tried again.
        if (got < 0 && errno == EINTR) continue;
        // The whole call reports -1 even if earlier rounds had already filled part of the buffer.
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

bool HostFile::write(const void* source, uint64_t count) {
    const auto* bytes = static_cast<const uint8_t*>(source);
    uint64_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd_, bytes + done, std::min(count - done, kChunk));
        if (put < 0 && errno == EINTR) continue;
        // On failure, part of the data may already be in the file. Zero counts as failure too, or
        // the loop might never end.
        if (put <= 0) return false;
        done += static_cast<uint64_t>(put);
    }
    return true;
}

int64_t HostFile::seek(int64_t offset, int whence) {
    // Values other than 1 and 2 count from the start.
    const int host_whence = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    return lseek(fd_, offset, host_whence);
}

int64_t HostFile::size() const {
    struct stat info;
    if (fstat(fd_, &info) != 0) return -1;
    return info.st_size;
}

// With the write or create flag the file is opened for reading and writing: a missing file needs
// the create flag, which also creates missing folders; truncate empties an existing file; append
// starts at the end. Without them the file is opened for reading. Only regular files open.
std::optional<HostFile> MemstickFolder::open_file(std::string_view path, uint32_t flags) const {
    const std::vector<std::string> components = memstick_components(path);
    if (components.empty() || has_zero_byte(path)) return std::nullopt;
    const bool writing = (flags & (kOpenWrite | kOpenCreate)) != 0;
    const bool create = (flags & kOpenCreate) != 0;
    const std::optional<HostFile> dir = walk(root_, parents(components), create);
    if (!dir) return std::nullopt;
    const std::optional<std::string> existing = find_entry(*dir, components.back());
    if (!existing && !create) return std::nullopt;

    // Non-blocking so that a planted pipe cannot stall the open; regular files ignore the flag.
    int mode = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (writing ? O_RDWR : O_RDONLY);
    // O_CREAT is added only when no spelling of the name exists, so an existing entry is opened
    // under its own name and no second one appears beside it.
    if (!existing) mode |= O_CREAT;
    const std::string& name = existing ? *existing : components.back();
    std::optional<HostFile> file = checked(openat(dir->fd(), name.c_str(), mode, 0666));
    struct stat info;
    // The type is read from the open descriptor, so it describes the very file that is returned.
    if (!file || fstat(file->fd(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Truncation waits until the file is known to be regular, which O_TRUNC in the open could not
    // do.
    if (writing && existing && (flags & kOpenTruncate) && ftruncate(file->fd(), 0) != 0) {
        return std::nullopt;
    }
    // Append only sets the starting position, 5 for a file of 5 bytes; a later seek can still move
    // writes elsewhere.
    if (writing && (flags & kOpenAppend) && file->seek(0, 2) < 0) return std::nullopt;
    return file;
}

std::optional<std::vector<ListingEntry>> MemstickFolder::list(std::string_view path) const {
    if (has_zero_byte(path)) return std::nullopt;
    const std::optional<HostFile> dir = walk(root_, memstick_components(path), false);
    if (!dir) return std::nullopt;
    return list_folder(*dir);
}

std::optional<HostFile> MemstickFolder::open_folder(std::string_view path, bool create) const {
    if (has_zero_byte(path)) return std::nullopt;
    return walk(root_, memstick_components(path), create);
}

bool MemstickFolder::make_directories(std::string_view path) const {
    return !has_zero_byte(path) && walk(root_, memstick_components(path), true).has_value();
}

bool MemstickFolder::rename(std::string_view from, std::string_view to) const {
    const std::vector<std::string> source = memstick_components(from);
    const std::vector<std::string> target = memstick_components(to);
    if (source.empty() || target.empty() || has_zero_byte(from) || has_zero_byte(to)) return false;
    const std::optional<HostFile> source_dir = walk(root_, parents(source), false);
    const std::optional<HostFile> target_dir = walk(root_, parents(target), false);
    if (!source_dir || !target_dir) return false;
    const std::optional<std::string> source_name = find_entry(*source_dir, source.back());
    // renameat would move a link itself rather than follow it, so links are turned away
    // beforehand.
    if (!source_name || is_link(*source_dir, *source_name)) return false;

    // A target that exists under another case is replaced under its own name, except when it is
    // the source itself: then the rename only changes the case.
    std::string target_name = target.back();
    if (const std::optional<std::string> existing = find_entry(*target_dir, target_name)) {
        // Both tests are needed: the same name in another folder is a different entry.
        const bool is_source = *existing == *source_name && same_folder(*source_dir, *target_dir);
        if (!is_source) {
            if (is_link(*target_dir, *existing)) return false;
            target_name = *existing;
        }
    }
    return renameat(source_dir->fd(), source_name->c_str(), target_dir->fd(),
                    target_name.c_str()) == 0;
}

std::optional<std::string> find_entry(const HostFile& dir, const std::string& wanted) {
    struct stat info;
    // An exact match wins without a scan. Links are found as well, and it is left to the caller to
    // refuse them.
    if (fstatat(dir.fd(), wanted.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return wanted;
    std::optional<std::string> match;
    for_each_entry(dir, [&](std::string_view name) {
        if (equal_ignoring_case(name, wanted) && (!match || name < *match)) match = name;
    });
    return match;
}

std::optional<HostFile> open_subfolder(const HostFile& dir, const std::string& name, bool create) {
    std::optional<std::string> existing = find_entry(dir, name);
    if (!existing) {
        // EEXIST means that the entry appeared after the lookup; the open below decides whether it
        // is a usable folder.
        if (!create || (mkdirat(dir.fd(), name.c_str(), 0777) != 0 && errno != EEXIST)) {
            return std::nullopt;
        }
        existing = name;
    }
    return checked(openat(dir.fd(), existing->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<std::vector<ListingEntry>> list_folder(const HostFile& dir) {
    std::vector<ListingEntry> entries;
    const bool listed = for_each_entry(dir, [&](std::string_view name) {
        struct stat info;
        const std::string text(name);
        // An entry that is gone by now is left out and the listing goes on.
        if (fstatat(dir.fd(), text.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (S_ISDIR(info.st_mode)) {
            entries.push_back({text, true, 0, info.st_mtime});
        } else if (S_ISREG(info.st_mode)) {
            entries.push_back({text, false, static_cast<uint64_t>(info.st_size), info.st_mtime});
        }
    });
    if (!listed) return std::nullopt;
    std::sort(entries.begin(), entries.end(),
              [](const ListingEntry& a, const ListingEntry& b) { return a.name < b.name; });
    return entries;
}

std::optional<std::vector<std::string>> entry_names(const HostFile& dir) {
    std::vector<std::string> names;
    if (!for_each_entry(dir, [&](std::string_view name) { names.emplace_back(name); })) {
        return std::nullopt;
    }
    return names;
}

}  // namespace psp::hle
