// The save-data requests that only look: the list of a game's saves, the files of one save, and
// the sizes a save takes or would take.

#include <algorithm>
#include <cstdio>

#include "cpu/guest_memory.h"
#include "io/device_path.h"
#include "kernel/guest_access.h"
#include "utility/savedata.h"

namespace psp::hle {
namespace {

constexpr uint32_t kListEntryBytes = 72;
constexpr uint32_t kFileEntryBytes = 80;
constexpr uint32_t kFolderMode = 0x11FF;
constexpr uint32_t kFileMode = 0x21FF;
constexpr uint64_t kMinimumKiB = 32;

void write16_checked(uint32_t address, uint16_t value) {
    check_guest_range(address, 2);
    write16(address, value);
}

// u16 year, month, day, hour, minute, second, then u32 microseconds; three times.
void write_dates(uint32_t address, int64_t modified) {
    const std::tm time = local_time(modified);
    const uint16_t fields[] = {
        static_cast<uint16_t>(time.tm_year + 1900), static_cast<uint16_t>(time.tm_mon + 1),
        static_cast<uint16_t>(time.tm_mday),        static_cast<uint16_t>(time.tm_hour),
        static_cast<uint16_t>(time.tm_min),         static_cast<uint16_t>(time.tm_sec)};
    for (uint32_t date = 0; date < 3; ++date) {
        const uint32_t at = address + date * 16;
        for (uint32_t i = 0; i < 6; ++i) write16_checked(at + i * 2, fields[i]);
        checked_write32(at + 12, 0);
    }
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           to_lower_ascii(text.substr(0, prefix.size())) == to_lower_ascii(prefix);
}

uint64_t kib_rounded_up(uint64_t bytes) {
    return bytes / 1024 + (bytes % 1024 != 0);
}

uint32_t at_least_32(uint64_t kib) {
    return static_cast<uint32_t>(std::min<uint64_t>(std::max(kib, kMinimumKiB), UINT32_MAX));
}

void write_size_text(uint32_t address, uint32_t kib) {
    char text[16];
    if (kib < 1024) {
        std::snprintf(text, sizeof text, "%u KB", kib);
    } else {
        std::snprintf(text, sizeof text, "%u MB", kib / 1024);
    }
    uint8_t field[8] = {};
    std::copy_n(text, std::min<size_t>(std::char_traits<char>::length(text), 8), field);
    copy_to_guest(address, field, sizeof field);
}

// Blocks of 32 KiB, the size in KiB and its text, then both again.
void write_size_record(uint32_t address, uint32_t kib) {
    checked_write32(address, (kib + 31) / 32);
    checked_write32(address + 4, kib);
    write_size_text(address + 8, kib);
    checked_write32(address + 16, kib);
    write_size_text(address + 20, kib);
}

uint32_t record_address(const SaveRequest& request, uint32_t offset) {
    return request.block_size >= offset + 4 ? request.field(offset) : 0;
}

void write_free_space(uint32_t record) {
    checked_write32(record, 0x8000);
    checked_write32(record + 4, 0x4000);
    checked_write32(record + 8, 0x80000);
    write_size_text(record + 12, 0x80000);
}

void write_new_save_size(const SaveRequest& request, uint32_t record) {
    uint64_t bytes = request.field(save_block::kDataSize);
    if (request.block_size >= save_block::kWithMedia) {
        bytes += request.field(kMediaFiles[0].offset + 8);  // ICON0
        bytes += request.field(kMediaFiles[2].offset + 8);  // PIC1
    }
    write_size_record(record, at_least_32((bytes + 5119) / 1024));
}

// False when the save it names does not exist.
bool write_existing_save_size(const SaveRequest& request, uint32_t record) {
    std::string game = read_clean_name(record, kGameNameLength);
    std::string save = read_clean_name(record + 16, kSaveNameLength);
    if (game.empty()) game = request.game;
    if (save.empty()) save = request.save;
    std::optional<std::vector<ListingEntry>> files;
    if (!game.empty() && !save.empty()) {
        const std::optional<SaveRoot> root = SaveRoot::open(save_memstick(), false);
        const std::optional<HostFile> folder =
            root ? root->folder(game + save, false) : std::nullopt;
        if (folder) files = list_folder(*folder);
    }
    if (!files) {
        const uint8_t zeros[28] = {};
        copy_to_guest(record + 36, zeros, sizeof zeros);
        return false;
    }
    uint64_t bytes = 0;
    for (const ListingEntry& file : *files) {
        if (!file.is_directory) bytes += file.size;
    }
    write_size_record(record + 36, at_least_32(kib_rounded_up(bytes)));
    return true;
}

void write_size_info(uint32_t record) {
    uint64_t total = 4096;
    for (uint32_t list = 0; list < 2; ++list) {
        const uint32_t count = checked_read32(record + list * 4);
        const uint32_t entries = checked_read32(record + 8 + list * 4);
        check_guest_range(entries, uint64_t{count} * 24);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t size = read32(entries + i * 24) | uint64_t{read32(entries + i * 24 + 4)}
                                                                 << 32;
            total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
        }
    }
    checked_write32(record + 16, 512);
    checked_write32(record + 20, 0x100000);
    checked_write32(record + 24, 0x80000);
    write_size_text(record + 28, 0x80000);
    const uint32_t kib = at_least_32(kib_rounded_up(total));
    checked_write32(record + 36, kib);
    write_size_text(record + 40, kib);
    checked_write32(record + 48, kib);
    write_size_text(record + 52, kib);
}

}  // namespace

uint32_t list_saves(const SaveRequest& request) {
    const uint32_t record = request.field(save_block::kIdList);
    if (record == 0) return 0;
    const uint32_t maximum = checked_read32(record);
    const uint32_t entries = checked_read32(record + 8);
    uint32_t count = 0;
    // Without a game name nothing is listed, but the game still reads the count.
    const std::optional<SaveRoot> root =
        request.game.empty() ? std::nullopt : SaveRoot::open(save_memstick(), false);
    const std::optional<std::vector<ListingEntry>> folders =
        root ? list_folder(root->handle()) : std::nullopt;
    for (const ListingEntry& folder : folders ? *folders : std::vector<ListingEntry>()) {
        if (count >= maximum) break;
        if (!folder.is_directory || folder.name.size() <= request.game.size() ||
            !starts_with_ignoring_case(folder.name, request.game)) {
            continue;
        }
        if (entries != 0) {
            const uint32_t entry = entries + count * kListEntryBytes;
            checked_write32(entry, kFolderMode);
            write_dates(entry + 4, folder.modified);
            write_field_text(entry + 52, folder.name.substr(request.game.size()), 20);
        }
        ++count;
    }
    checked_write32(record + 4, count);
    return 0;
}

uint32_t list_save_files(const SaveRequest& request) {
    const uint32_t record = request.field(save_block::kFileList);
    const uint32_t maximum = record != 0 ? checked_read32(record + 4) : 0;
    const uint32_t entries = record != 0 ? checked_read32(record + 32) : 0;
    std::optional<std::vector<ListingEntry>> files;
    if (!request.game.empty() && !request.save.empty()) {
        const std::optional<SaveRoot> root = SaveRoot::open(save_memstick(), false);
        const std::optional<HostFile> folder =
            root ? root->folder(request.folder(), false) : std::nullopt;
        if (folder) files = list_folder(*folder);
    }
    uint32_t count = 0;
    for (const ListingEntry& file : files ? *files : std::vector<ListingEntry>()) {
        if (count >= maximum) break;
        if (file.is_directory || to_lower_ascii(file.name) == to_lower_ascii(kParamSfo) ||
            file.name == kSfoParamBin) {
            continue;
        }
        if (entries != 0) {
            const uint32_t entry = entries + count * kFileEntryBytes;
            checked_write32(entry, kFileMode);
            checked_write32(entry + 4, 0);
            checked_write32(entry + 8, static_cast<uint32_t>(file.size));
            checked_write32(entry + 12, static_cast<uint32_t>(file.size >> 32));
            write_dates(entry + 16, file.modified);
            write_field_text(entry + 64, file.name, 16);
        }
        ++count;
    }
    if (record != 0) {
        checked_write32(record + 12, 0);
        checked_write32(record + 16, count);
        checked_write32(record + 20, 0);
    }
    return count > 0 ? 0 : kErrorNoData;
}

uint32_t query_save_sizes(const SaveRequest& request) {
    if (const uint32_t record = record_address(request, save_block::kFreeSpace)) {
        write_free_space(record);
    }
    if (const uint32_t record = record_address(request, save_block::kNewSave)) {
        write_new_save_size(request, record);
    }
    bool missing = false;
    if (const uint32_t record = record_address(request, save_block::kExistingSave)) {
        missing = !write_existing_save_size(request, record);
    }
    if (const uint32_t record = record_address(request, save_block::kSizeInfo)) {
        write_size_info(record);
    }
    return missing ? kErrorNoSuchSave : 0;
}

}  // namespace psp::hle
