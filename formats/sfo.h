#pragma once
// PARAM.SFO: the PSP's key/value file, read from discs and read and written in save folders.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace psp {

using SfoValue = std::variant<std::string, uint32_t>;
using SfoMap = std::map<std::string, SfoValue, std::less<>>;

inline constexpr uint16_t kSfoBytes = 0x0004;
inline constexpr uint16_t kSfoText = 0x0204;
inline constexpr uint16_t kSfoInteger = 0x0404;

struct SfoEntry {
    std::string key;
    uint16_t format = kSfoText;
    std::vector<uint8_t> data;  // its size is the used length
    uint32_t max_length = 0;    // written as max(max_length, data.size())
};

// Clears `out` first; on failure returns false with one of the reader's error texts.
bool parse_sfo(std::span<const uint8_t> bytes, SfoMap& out, std::string& error);
// A text as it is, an integer in decimal.
std::string value_as_text(const SfoValue& value);

// The text and a zero byte, cut to max_length - 1 characters when it does not fit; a maximum of
// 0 keeps the whole text.
SfoEntry sfo_text(std::string key, std::string_view text, uint32_t max_length);
SfoEntry sfo_integer(std::string key, uint32_t value);
SfoEntry sfo_bytes(std::string key, std::span<const uint8_t> bytes, uint32_t length);
// Entries sorted by key. Empty when the entries cannot be stored: a key with a zero byte inside,
// more than 4096 entries, a key table past the 16-bit key offsets or a file past 4 GiB.
std::vector<uint8_t> build_sfo(std::vector<SfoEntry> entries);

}  // namespace psp
