/*
 * Works on save folders relative to open directory descriptors, looking names up with find_entry
 * first so that later calls use the spelling found on disk. SaveRoot opens, renames and removes
 * whole save folders. FileBatch replaces files inside one: add() writes each to a temporary beside
 * its target, and commit() renames them into place once every target has been checked. Temporaries
 * not yet renamed are deleted on failure or by the destructor, so a batch dropped before commit()
 * leaves the old files as they were.
 */
#include "utility/save_folder.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/file_write.h"

namespace psp::hle {
namespace {

// The removal of an emptied folder is tried again this often while the host still sees
// something in it or refuses access.
constexpr int kRemoveAttempts = 10;

// Prefers the spelling already on disk, so that a rename replaces that entry instead of adding a
// second one beside it.
std::string existing_or_given(const HostFile& folder, const std::string& name) {
    return find_entry(folder, name).value_or(name);
}

// Empties a folder depth first and carries on after a failure, removing as much as it can. In each
// step `ok` stands last in the condition, so an earlier failure cannot short-circuit the removal
// itself.
bool clear_folder(const HostFile& dir) {
    const std::optional<std::vector<std::string>> names = entry_names(dir);
    if (!names) return false;
    bool ok = true;
    for (const std::string& name : *names) {
        struct stat info;
        // Links are not followed, so a link to a folder counts as a plain entry and is unlinked,
        // leaving its target untouched. An entry that cannot be looked up is passed over without
        // counting as a failure.
        if (fstatat(dir.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            const int sub =
                openat(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = sub >= 0 && clear_folder(HostFile(sub)) && ok;
            ok = unlinkat(dir.fd(), name.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = unlinkat(dir.fd(), name.c_str(), 0) == 0 && ok;
        }
    }
    return ok;
}

}  // namespace

// A symbolic link is described as itself and so comes back as neither regular nor a directory.
std::optional<FileInfo> file_info(const HostFile& folder, const std::string& name) {
    const std::optional<std::string> existing = find_entry(folder, name);
    struct stat info;
    if (!existing || fstatat(folder.fd(), existing->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return FileInfo{S_ISREG(info.st_mode), S_ISDIR(info.st_mode),
                    static_cast<uint64_t>(info.st_size), info.st_mtime};
}

std::optional<HostFile> open_regular(const HostFile& folder, const std::string& name) {
    const std::optional<std::string> existing = find_entry(folder, name);
    if (!existing) return std::nullopt;
    // Non-blocking so that a planted pipe cannot stall the open.
    const int fd =
        openat(folder.fd(), existing->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    HostFile file(fd);
    struct stat info;
    // Asks the open descriptor and not the name, so the type checked is that of the file actually
    // opened, even if the name has since been given to another.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return file;
}

std::optional<std::vector<uint8_t>> read_small_file(const HostFile& folder, const std::string& name,
                                                    uint64_t limit) {
    std::optional<HostFile> file = open_regular(folder, name);
    if (!file) return std::nullopt;
    const int64_t size = file->size();
    // Checked before the buffer is allocated, so an oversized file costs no memory. The limit is
    // inclusive: with 100, a file of 100 bytes passes and one of 101 does not.
    if (size < 0 || static_cast<uint64_t>(size) > limit) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (file->read(bytes.data(), bytes.size()) != size) return std::nullopt;
    return bytes;
}

bool remove_file(const HostFile& folder, const std::string& name) {
    const std::optional<std::string> existing = find_entry(folder, name);
    return existing && unlinkat(folder.fd(), existing->c_str(), 0) == 0;
}

std::optional<SaveRoot> SaveRoot::open(const MemstickFolder& stick, bool create) {
    std::optional<HostFile> dir = stick.open_folder(kSaveRootPath, create);
    if (!dir) return std::nullopt;
    return SaveRoot(std::move(*dir));
}

bool SaveRoot::has_entry(const std::string& name) const {
    return find_entry(dir_, name).has_value();
}

std::optional<HostFile> SaveRoot::folder(const std::string& name, bool create) const {
    return open_subfolder(dir_, name, create);
}

// The target must not exist, because renameat would silently replace an empty folder. Opening the
// source as a folder keeps a plain file from being renamed.
bool SaveRoot::rename_folder(const std::string& from, const std::string& to) const {
    const std::optional<std::string> source = find_entry(dir_, from);
    if (!source || has_entry(to) || !folder(*source, false)) return false;
    return renameat(dir_.fd(), source->c_str(), dir_.fd(), to.c_str()) == 0;
}

bool SaveRoot::remove_folder(const std::string& name) const {
    const std::optional<std::string> existing = find_entry(dir_, name);
    if (!existing) return false;
    for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
        std::optional<HostFile> dir = folder(*existing, false);
        if (!dir) return false;
        // The result is ignored because the removal below decides: it fails while anything is left
        // inside.
        clear_folder(*dir);
        if (unlinkat(dir_.fd(), existing->c_str(), AT_REMOVEDIR) == 0) return true;
        // Hosts report a folder that is not empty as either ENOTEMPTY or EEXIST. Other errors will
        // not pass by clearing again, so they end the loop at once.
        if (errno != ENOTEMPTY && errno != EEXIST && errno != EACCES) return false;
    }
    return false;
}

// Relies on the host refusing to remove a folder that still has entries, so a save with files in
// it stays.
void SaveRoot::remove_empty_folder(const std::string& name) const {
    if (const std::optional<std::string> existing = find_entry(dir_, name)) {
        unlinkat(dir_.fd(), existing->c_str(), AT_REMOVEDIR);
    }
}

// After a successful commit nothing is staged any more, so this deletes nothing.
FileBatch::~FileBatch() {
    discard();
}

void FileBatch::discard() {
    for (const Staged& file : staged_) unlinkat(folder_.fd(), file.temporary.c_str(), 0);
    staged_.clear();
}

// What a crash between the write and the rename of an earlier save left behind; never a file
// of this batch.
void FileBatch::remove_stale_temporaries(const std::string& name) {
    const std::optional<std::vector<std::string>> names = entry_names(folder_);
    for (const std::string& entry : names ? *names : std::vector<std::string>()) {
        // If one name is added twice, the first temporary is still staged and must survive the
        // cleaning for the second.
        const bool ours = std::any_of(staged_.begin(), staged_.end(),
                                      [&](const Staged& file) { return file.temporary == entry; });
        if (!ours && is_temporary_of(entry, name)) unlinkat(folder_.fd(), entry.c_str(), 0);
    }
}

// Stale files are cleaned before the new temporary is written, since that one is not yet staged
// and would be taken for a leftover. On failure the files staged earlier stay in the batch.
bool FileBatch::add(const std::string& name, std::span<const uint8_t> bytes) {
    const std::string target = existing_or_given(folder_, name);
    remove_stale_temporaries(target);
    std::optional<std::string> temporary = write_temporary_at(folder_.fd(), target, bytes);
    if (!temporary) return false;
    staged_.push_back({name, std::move(*temporary)});
    return true;
}

bool FileBatch::commit() {
    // A folder or link in the way of any file is found before the first rename, so such a batch
    // fails with no target changed.
    for (const Staged& file : staged_) {
        const std::optional<FileInfo> target = file_info(folder_, file.name);
        if (target && !target->regular) {
            discard();
            return false;
        }
    }
    while (!staged_.empty()) {
        const Staged& file = staged_.front();
        const std::string target = existing_or_given(folder_, file.name);
        // A failure here does not undo earlier renames: with A, B and C staged and B failing, A is
        // already replaced, while the temporaries of B and C are discarded.
        if (renameat(folder_.fd(), file.temporary.c_str(), folder_.fd(), target.c_str()) != 0) {
            discard();
            return false;
        }
        // Dropped only after its rename, so discard() still covers a file whose rename failed. The
        // reference `file` is invalid from here on.
        staged_.erase(staged_.begin());
    }
    // The renames themselves reach the disk with the folder.
    fsync(folder_.fd());
    return true;
}

}  // namespace psp::hle
