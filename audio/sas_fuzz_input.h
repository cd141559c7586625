#pragma once
// The input format of the SAS fuzz target, shared with the test that writes its seeds: a data
// block that sources point into, then calls of the __sceSas functions with their arguments.

#include <cstdint>
#include <cstring>
#include <vector>

namespace psp::hle::sas_fuzz {

// The data block lies here in guest memory; source addresses and sizes are kept inside the
// block's reach so that every read stays in main memory.
inline constexpr uint32_t kDataAddress = 0x08A00000;
inline constexpr uint32_t kDataReach = 0x10000;
inline constexpr uint32_t kOutputAddress = 0x08B00000;
inline constexpr uint32_t kCoreAddress = 0x08C00000;
inline constexpr int kMaxRenders = 8;

// Layout: u16 data length, the data, then calls of 1 + 5 × 4 bytes: an index into the call
// table, then five words (missing bytes read as 0).
enum class Call : uint8_t {
    Init,
    Core,
    CoreWithMix,
    SetVoice,
    SetVoicePCM,
    SetNoise,
    SetPitch,
    SetVolume,
    SetSL,
    SetADSR,
    SetADSRmode,
    SetSimpleADSR,
    SetKeyOn,
    SetKeyOff,
    SetPause,
    GetPauseFlag,
    GetEndFlag,
    GetEnvelopeHeight,
    GetAllEnvelopeHeights,
    SetGrain,
    GetGrain,
    SetOutputmode,
    GetOutputmode,
    RevType,
    RevParam,
    RevEVOL,
    RevVON,
};
inline constexpr int kCallCount = 27;

struct Builder {
    std::vector<uint8_t> bytes;
    // Sized at once and copied only when there is data: GCC 12 warns of an out-of-bounds copy
    // when an insert into the two-byte vector, or an empty copy past it, is inlined here.
    explicit Builder(const std::vector<uint8_t>& data) : bytes(2 + data.size()) {
        bytes[0] = static_cast<uint8_t>(data.size());
        bytes[1] = static_cast<uint8_t>(data.size() >> 8);
        if (!data.empty()) std::memcpy(bytes.data() + 2, data.data(), data.size());
    }
    Builder& call(Call c, std::vector<uint32_t> words) {
        bytes.push_back(static_cast<uint8_t>(c));
        words.resize(5, 0);
        for (uint32_t w : words) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
        }
        return *this;
    }
};

}  // namespace psp::hle::sas_fuzz
