/*
 * Serves a game's file calls from two places: the disc image, which is only read, and the memory
 * stick, backed by host files. An open splits the path, fills an OpenFile for the device and
 * stores it in files_ under a new handle; later calls look the handle up and branch on what kind
 * of entry it is. Async reads and seeks do their work at once and park the result in the entry,
 * where collect picks it up. Guest ranges are checked before their memory is used.
 */
#include "io/file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>

#include "cpu/guest_memory.h"
#include "disc/disc_image.h"
#include "formats/byte_order.h"
#include "io/device_path.h"
#include "kernel/guest_access.h"

namespace psp::hle {
namespace {

constexpr int64_t kBadHandle64 = kIoBadHandle;

// base + offset for a seek, kept within 0..INT64_MAX.
int64_t seek_target(int64_t base, int64_t offset) {
    // Base 100 with offset -200 gives 0. A sum that does not fit takes the end its offset points
    // to.
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target)) {
        return offset > 0 ? std::numeric_limits<int64_t>::max() : 0;
    }
    return std::max<int64_t>(target, 0);
}

// 1 counts from the current position, 2 from the end, and other values from the start.
int64_t seek_base(uint32_t whence, int64_t position, int64_t size) {
    return whence == 1 ? position : whence == 2 ? size : 0;
}

// Lower case with a leading '/': a path without a device keeps its text and may lack it.
std::string disc_path(std::string_view path) {
    std::string lower = path.starts_with('/') ? "" : "/";
    lower += to_lower_ascii(path);
    return lower;
}

const ListingEntry kDot{".", true, 0};
const ListingEntry kDotDot{"..", true, 0};

}  // namespace

OpenFile* FileSystem::lookup(int32_t handle) {
    const auto found = files_.find(handle);
    return found == files_.end() ? nullptr : &found->second;
}

const OpenFile* FileSystem::find(int32_t handle) const {
    const auto found = files_.find(handle);
    return found == files_.end() ? nullptr : &found->second;
}

int32_t FileSystem::add(OpenFile file) {
    // Handles only count up, so one that was closed is not given out again; once the numbers run
    // out, opening fails.
    if (next_handle_ == std::numeric_limits<int32_t>::max()) return kIoNotFound;
    const int32_t handle = next_handle_++;
    files_.emplace(handle, std::move(file));
    return handle;
}

int32_t FileSystem::open(std::string_view guest_path, uint32_t flags, bool async) {
    const DevicePath split = split_device_path(guest_path);
    OpenFile file;
    file.path = guest_path;
    int32_t result = kIoNotFound;
    if (split.device == "disc0") {
        result = open_disc_file(file, split.path);
    } else if (is_memstick_device(split.device)) {
        result = open_memstick_file(file, split.path, flags);
    } else {
        std::fprintf(stderr, "[io] unsupported device in '%s'\n", file.path.c_str());
    }
    // 0 from the device step means file is filled in; only then does it get a handle, which
    // replaces the 0.
    if (result == 0) result = add(std::move(file));
    // An async open's result is its own handle. A failed one has no entry to hold a result, so the
    // error is only returned.
    if (async && result >= 0) set_async(result, result);
    if (result < 0 || verbose_) {
        std::printf(async ? "[io] open async %s -> 0x%08X\n" : "[io] open %s -> 0x%08X\n",
                    std::string(guest_path).c_str(), static_cast<uint32_t>(result));
    }
    return result;
}

int32_t FileSystem::open_disc_file(OpenFile& file, const std::string& path) {
    if (!disc_) return kIoNotFound;
    // parse_sector_path needs both the lower case and the leading slash.
    const std::string lower = disc_path(path);
    if (const std::optional<SectorRange> range = parse_sector_path(lower)) {
        // Widened before the multiplication, which could pass 32 bits. A sector range skips the
        // disc's entries, so it need not match a file.
        file.disc_offset = uint64_t{range->first_sector} * kSectorSize;
        file.size = range->size;
    } else {
        const DiscEntry* entry = disc_->find(lower);
        if (!entry || entry->is_directory) return kIoNotFound;
        file.disc_offset = uint64_t{entry->extent} * kSectorSize;
        file.size = entry->length;
    }
    file.on_disc = true;
    return 0;
}

int32_t FileSystem::open_memstick_file(OpenFile& file, const std::string& path, uint32_t flags) {
    std::optional<HostFile> host = memstick_.open_file(path, flags);
    if (!host) return kIoNotFound;
    file.host = std::move(*host);
    return 0;
}

// A listing is a snapshot taken here; read_directory only walks it. It shares files_ with open
// files, so close works for both.
int32_t FileSystem::open_directory(std::string_view guest_path) {
    const DevicePath split = split_device_path(guest_path);
    OpenFile file;
    file.path = guest_path;
    file.is_listing = true;
    file.listing = {kDot, kDotDot};
    if (split.device == "disc0") {
        if (!list_disc(split.path, file.listing)) return kIoNotFound;
    } else if (is_memstick_device(split.device)) {
        std::optional<std::vector<ListingEntry>> entries = memstick_.list(split.path);
        if (!entries) return kIoNotFound;
        file.listing.insert(file.listing.end(), entries->begin(), entries->end());
    } else {
        return kIoNotFound;
    }
    return add(std::move(file));
}

// The entries directly inside a disc folder, in the disc's order, with their names as stored.
bool FileSystem::list_disc(const std::string& path, std::vector<ListingEntry>& listing) const {
    if (!disc_) return false;
    std::string folder = disc_path(path);
    // The closing slash keeps "/psp" from also matching names under "/psp_game/".
    if (folder.back() != '/') folder += '/';
    if (folder != "/") {
        const DiscEntry* entry = disc_->find(folder);
        if (!entry || !entry->is_directory) return false;
    }
    // With folder "/psp_game/", "/PSP_GAME/SYSDIR/" leaves "SYSDIR/", which is listed as "SYSDIR";
    // "/PSP_GAME/SYSDIR/BOOT.BIN" leaves "SYSDIR/BOOT.BIN", whose slash shows that it lies deeper.
    for (const DiscEntry& entry : disc_->entries()) {
        if (entry.path.size() <= folder.size() ||
            to_lower_ascii(entry.path.substr(0, folder.size())) != folder) {
            continue;
        }
        std::string rest = entry.path.substr(folder.size());
        // Must come before the slash test below, or subfolders stored with a closing slash would
        // be taken for deeper entries.
        if (entry.is_directory && !rest.empty() && rest.back() == '/') rest.pop_back();
        if (rest.find('/') != std::string::npos) continue;
        listing.push_back({std::move(rest), entry.is_directory, entry.length});
    }
    return true;
}

int32_t FileSystem::close(int32_t handle) { return files_.erase(handle) ? 0 : kIoBadHandle; }

int32_t FileSystem::read(int32_t handle, uint32_t address, uint32_t length) {
    OpenFile* file = lookup(handle);
    if (!file) return kIoBadHandle;
    if (file->on_disc) return read_disc(*file, address, length);
    if (file->host.is_open()) return read_memstick(*file, address, length);
    return kIoBadHandle;
}

int32_t FileSystem::read_disc(OpenFile& file, uint32_t address, uint32_t length) {
    // A seek may have gone past the end; this test also keeps the subtraction below from wrapping.
    if (file.position >= file.size) return 0;
    const uint64_t count = std::min<uint64_t>(length, file.size - file.position);
    // Checks just the bytes that will be written: with 0x200 left, a request for 0x1000 checks
    // 0x200.
    check_guest_range(address, count);
    if (!disc_ || !disc_->read_at(file.disc_offset + file.position, count, guest_pointer(address))) {
        return 0;
    }
    // Moves only after a successful read, so a failed one can be repeated from the same place.
    file.position += count;
    return static_cast<int32_t>(count);
}

int32_t FileSystem::read_memstick(OpenFile& file, uint32_t address, uint32_t length) {
    const int64_t position = file.host.position();
    const int64_t size = file.host.size();
    if (position < 0 || size < 0) return kIoBadHandle;
    // Past the end nothing is left, and the read returns 0 before the guest address is checked.
    const uint64_t left = size > position ? static_cast<uint64_t>(size - position) : 0;
    const uint64_t count = std::min<uint64_t>(length, left);
    if (count == 0) return 0;
    check_guest_range(address, count);
    const int64_t got = file.host.read(guest_pointer(address), count);
    return got < 0 ? kIoBadHandle : static_cast<int32_t>(got);
}

int32_t FileSystem::write(int32_t handle, uint32_t address, uint32_t length) {
    // Handles 1 and 2 go to the host's stdout and stderr without a look into files_.
    if (handle == 1 || handle == 2) {
        check_guest_range(address, length);
        std::FILE* stream = handle == 1 ? stdout : stderr;
        if (length > 0) std::fwrite(guest_pointer(address), 1, length, stream);
        return static_cast<int32_t>(length);
    }
    OpenFile* file = lookup(handle);
    if (!file || !file->host.is_open()) return kIoBadHandle;
    check_guest_range(address, length);
    if (length > 0 && !file->host.write(guest_pointer(address), length)) return kIoBadHandle;
    return static_cast<int32_t>(length);
}

int64_t FileSystem::seek(int32_t handle, int64_t offset, uint32_t whence) {
    OpenFile* file = lookup(handle);
    if (!file) return kBadHandle64;
    if (file->on_disc) {
        const int64_t position = static_cast<int64_t>(file->position);
        const int64_t target =
            seek_target(seek_base(whence, position, static_cast<int64_t>(file->size)), offset);
        file->position = static_cast<uint64_t>(target);
        return target;
    }
    if (!file->host.is_open()) return kBadHandle64;
    // A position before the start becomes 0, as on the disc, rather than a failed seek.
    const int64_t position = file->host.position();
    const int64_t size = file->host.size();
    if (position < 0 || size < 0) return kBadHandle64;
    // Passed as an absolute position, hence the 0: base and clamping are already worked into it.
    const int64_t moved = file->host.seek(seek_target(seek_base(whence, position, size), offset), 0);
    return moved < 0 ? kBadHandle64 : moved;
}

int32_t FileSystem::read_directory(int32_t handle, uint32_t address) {
    OpenFile* file = lookup(handle);
    if (!file || !file->is_listing) return kIoBadHandle;
    if (file->listing_index >= file->listing.size()) return 0;
    const ListingEntry& entry = file->listing[file->listing_index];
    check_guest_range(address, kDirentSize);
    const std::span<uint8_t> record(guest_pointer(address), kDirentSize);
    // Leaves zeros after the name and in fields not set below.
    std::fill(record.begin(), record.end(), uint8_t{0});
    store_le32(record, 0, entry.is_directory ? 0x11FF : 0x21FF);
    store_le32(record, 4, entry.is_directory ? 0x10 : 0x20);
    // The size goes in as two halves: 0x100000005 is stored as 5 here and 1 in the next field.
    store_le32(record, 8, static_cast<uint32_t>(entry.size));
    store_le32(record, 12, static_cast<uint32_t>(entry.size >> 32));
    std::memcpy(record.data() + kDirentNameOffset, entry.name.data(),
                std::min<size_t>(entry.name.size(), 255));
    ++file->listing_index;
    return 1;
}

// The handle must exist, as the pointer is used unchecked; the callers have just looked it up or
// added it. A result not yet collected is overwritten.
int32_t FileSystem::set_async(int32_t handle, int64_t result) {
    OpenFile* file = lookup(handle);
    file->async_result = result;
    file->async_pending = true;
    return 0;
}

int32_t FileSystem::read_async(int32_t handle, uint32_t address, uint32_t length) {
    if (!lookup(handle)) return kIoBadHandle;
    return set_async(handle, read(handle, address, length));
}

int32_t FileSystem::seek_async(int32_t handle, int64_t offset, uint32_t whence) {
    if (!lookup(handle)) return kIoBadHandle;
    return set_async(handle, seek(handle, offset, whence));
}

// The entry stays in files_ until collect, since it has to hold the result; until then the handle
// can still be used.
int32_t FileSystem::close_async(int32_t handle) {
    OpenFile* file = lookup(handle);
    if (!file) return kIoBadHandle;
    file->close_when_collected = true;
    return set_async(handle, 0);
}

AsyncCollect FileSystem::collect(int32_t handle) {
    OpenFile* file = lookup(handle);
    if (!file) return {kIoBadHandle, 0};
    if (!file->async_pending) return {kIoNoAsync, 0};
    // Copied out first, because the erase below destroys the entry that holds it.
    const AsyncCollect collected{0, file->async_result};
    // A result is given out once; the next collect gets kIoNoAsync, or kIoBadHandle if the file
    // was closed.
    file->async_pending = false;
    if (file->close_when_collected) files_.erase(handle);
    return collected;
}

int32_t FileSystem::make_directory(std::string_view guest_path) {
    const DevicePath split = split_device_path(guest_path);
    if (!is_memstick_device(split.device)) return kIoNotFound;
    return memstick_.make_directories(split.path) ? 0 : kIoNotFound;
}

int32_t FileSystem::rename(std::string_view old_path, std::string_view new_path) {
    return memstick_.rename(split_device_path(old_path).path, split_device_path(new_path).path)
               ? 0
               : kIoNotFound;
}

}  // namespace psp::hle
