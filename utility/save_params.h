#pragma once
// The save-data utility's parameter block in guest memory, and the PARAM.SFO of a save folder
// made from it and read back into it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sfo.h"

namespace psp::hle {

// Offsets into the parameter block.
namespace save_block {
inline constexpr uint32_t kSize = 0;
inline constexpr uint32_t kResult = 28;
inline constexpr uint32_t kMode = 48;
inline constexpr uint32_t kGameName = 60;
inline constexpr uint32_t kSaveName = 76;
inline constexpr uint32_t kSaveNameList = 96;
inline constexpr uint32_t kFileName = 100;
inline constexpr uint32_t kDataBuffer = 116;
inline constexpr uint32_t kDataBufferSize = 120;
inline constexpr uint32_t kDataSize = 124;
inline constexpr uint32_t kSfoBlock = 128;
inline constexpr uint32_t kSfoBlockSize = 1284;
inline constexpr uint32_t kTitle = 128;
inline constexpr uint32_t kSaveTitle = 256;
inline constexpr uint32_t kDetail = 384;
inline constexpr uint32_t kParentalLevel = 1408;
inline constexpr uint32_t kFreeSpace = 1488;
inline constexpr uint32_t kExistingSave = 1492;
inline constexpr uint32_t kNewSave = 1496;
inline constexpr uint32_t kIdList = 1524;
inline constexpr uint32_t kFileList = 1528;
inline constexpr uint32_t kSizeInfo = 1532;
// Block sizes from which the SFO block and the optional files exist.
inline constexpr uint32_t kWithSfo = 1412;
inline constexpr uint32_t kWithMedia = 1476;
}  // namespace save_block

inline constexpr uint32_t kSaveNameLength = 19;
inline constexpr uint32_t kGameNameLength = 12;
inline constexpr uint32_t kFileNameLength = 12;
inline constexpr const char* kDefaultDataFile = "DATA.BIN";
inline constexpr const char* kParamSfo = "PARAM.SFO";
inline constexpr const char* kSfoParamBin = ".sfo_param.bin";

// The optional files beside the data, each with a descriptor of { u32 buffer address, u32 buffer
// size, u32 size } in the block.
struct MediaFile {
    const char* name;
    uint32_t offset;
};
inline constexpr std::array<MediaFile, 4> kMediaFiles = {{
    {"ICON0.PNG", 1412},
    {"ICON1.PMF", 1428},
    {"PIC1.PNG", 1444},
    {"SND0.AT3", 1460},
}};

// Without control characters, '/', ':' and '\', and never "." or "..", so the name stays one
// component inside the folder it is used in.
std::string clean_name(std::string_view raw);
// A cleaned name read from guest memory, up to `limit` characters.
std::string read_clean_name(uint32_t address, size_t limit);
// The text and a zero byte, cut to the field.
void write_field_text(uint32_t address, std::string_view text, uint32_t field_size);

// What a request works on, read from the block once.
struct SaveRequest {
    uint32_t block = 0;
    uint32_t block_size = 0;
    uint32_t mode = 0;
    std::string game;
    std::string save;
    std::string file;  // kDefaultDataFile when the block names none

    std::string folder() const { return game + save; }
    uint32_t field(uint32_t offset) const;
    void set_field(uint32_t offset, uint32_t value) const;
};
SaveRequest read_save_request(uint32_t block);

// The PARAM.SFO that a save writes from the block's SFO block.
std::vector<uint8_t> save_param_sfo(const SaveRequest& request);
// The block's SFO block from a save's PARAM.SFO.
void fill_sfo_block(const SaveRequest& request, const SfoMap& sfo);
// PARAM.SFO made by a PSP keeps its encryption parameters; ours leaves them empty.
bool is_encrypted(const SfoMap& sfo);
std::string sfo_string(const SfoMap& sfo, std::string_view key);

}  // namespace psp::hle
