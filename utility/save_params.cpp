/*
 * Translates between the save request a game lays out in guest memory and the strings and
 * PARAM.SFO bytes used on the host. A request is read once into a SaveRequest, with its names
 * cleaned so that they can serve as path components; later access to single fields goes through
 * the block address kept in it. Saving packs the block's texts into a new SFO, and loading writes
 * a parsed SFO back over the same fields.
 */
#include "utility/save_params.h"

#include <algorithm>

#include "cpu/guest_memory.h"
#include "kernel/guest_access.h"

namespace psp::hle {
namespace {

constexpr uint32_t kFileListBytes = 3168;
constexpr uint32_t kParamsBytes = 128;

// The last byte of a field is left to the terminator, so a 128-byte title yields at most 127
// characters even when the guest filled all of it.
std::string read_field_text(uint32_t address, uint32_t field_size) {
    return read_guest_string(address, field_size - 1);
}

}  // namespace

std::string clean_name(std::string_view raw) {
    std::string name;
    for (const char c : raw) {
        // Compared as unsigned, since with a signed char the bytes from 0x80 up would be negative
        // and dropped as control characters.
        if (static_cast<unsigned char>(c) < 32 || c == '/' || c == ':' || c == '\\') continue;
        name += c;
    }
    // Tested after the filtering, because "./." only becomes ".." once its slash is gone.
    if (name == "." || name == "..") name.clear();
    return name;
}

std::string read_clean_name(uint32_t address, size_t limit) {
    return clean_name(read_guest_string(address, limit));
}

// field_size must be at least 1, as 0 would wrap in the subtraction. Bytes of the field behind the
// zero keep their old contents.
void write_field_text(uint32_t address, std::string_view text, uint32_t field_size) {
    const std::string cut(text.substr(0, field_size - 1));
    copy_to_guest(address, cut.c_str(), cut.size() + 1);
}

uint32_t SaveRequest::field(uint32_t offset) const {
    return checked_read32(block + offset);
}

void SaveRequest::set_field(uint32_t offset, uint32_t value) const {
    checked_write32(block + offset, value);
}

SaveRequest read_save_request(uint32_t block) {
    SaveRequest request;
    request.block = block;
    request.block_size = request.field(save_block::kSize);
    request.mode = request.field(save_block::kMode);
    request.game = read_clean_name(block + save_block::kGameName, kGameNameLength);
    request.save = read_clean_name(block + save_block::kSaveName, kSaveNameLength);
    request.file = read_clean_name(block + save_block::kFileName, kFileNameLength);
    if (request.file.empty()) request.file = kDefaultDataFile;
    return request;
}

std::vector<uint8_t> save_param_sfo(const SaveRequest& request) {
    const uint32_t block = request.block;
    const std::string title = read_field_text(block + save_block::kTitle, 128);
    const std::string save_title = read_field_text(block + save_block::kSaveTitle, 128);
    const std::string detail = read_field_text(block + save_block::kDetail, 1024);
    check_guest_range(block + save_block::kParentalLevel, 1);
    const uint32_t parental = read8(block + save_block::kParentalLevel);
    const std::string file = request.file.substr(0, kFileNameLength);
    const std::vector<uint8_t> file_list(file.begin(), file.end());
    return build_sfo({
        sfo_text("CATEGORY", "MS", 4),
        sfo_integer("PARENTAL_LEVEL", parental),
        sfo_text("SAVEDATA_DETAIL", detail, 1024),
        sfo_text("SAVEDATA_DIRECTORY", request.folder(), 64),
        sfo_bytes("SAVEDATA_FILE_LIST", file_list, kFileListBytes),
        sfo_bytes("SAVEDATA_PARAMS", {}, kParamsBytes),
        sfo_text("SAVEDATA_TITLE", save_title, 128),
        sfo_text("TITLE", title, 128),
    });
}

// A text key missing from the SFO clears its field, while a missing or non-integer level leaves
// the block's byte alone.
void fill_sfo_block(const SaveRequest& request, const SfoMap& sfo) {
    const uint32_t block = request.block;
    write_field_text(block + save_block::kTitle, sfo_string(sfo, "TITLE"), 128);
    write_field_text(block + save_block::kSaveTitle, sfo_string(sfo, "SAVEDATA_TITLE"), 128);
    write_field_text(block + save_block::kDetail, sfo_string(sfo, "SAVEDATA_DETAIL"), 1024);
    const auto level = sfo.find("PARENTAL_LEVEL");
    if (level != sfo.end() && std::holds_alternative<uint32_t>(level->second)) {
        check_guest_range(block + save_block::kParentalLevel, 1);
        write8(block + save_block::kParentalLevel,
               static_cast<uint8_t>(std::get<uint32_t>(level->second)));
    }
}

bool is_encrypted(const SfoMap& sfo) {
    return !sfo_string(sfo, "SAVEDATA_PARAMS").empty();
}

// A missing key and an integer value both give an empty string, so callers need no check of their
// own.
std::string sfo_string(const SfoMap& sfo, std::string_view key) {
    const auto found = sfo.find(key);
    if (found == sfo.end() || !std::holds_alternative<std::string>(found->second)) return {};
    return std::get<std::string>(found->second);
}

}  // namespace psp::hle
