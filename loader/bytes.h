#pragma once
// Bounds-checked little-endian reads over module bytes; offsets and lengths are 64-bit so that
// sizes taken from a file cannot wrap.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace psp::loader_detail {

inline bool range_inside(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Outside the bytes reads as 0.
inline uint16_t le16(std::span<const uint8_t> bytes, uint64_t offset) {
    if (!range_inside(bytes.size(), offset, 2)) return 0;
    return uint16_t(bytes[offset] | bytes[offset + 1] << 8);
}

inline uint32_t le32(std::span<const uint8_t> bytes, uint64_t offset) {
    if (!range_inside(bytes.size(), offset, 4)) return 0;
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
           uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
}

inline void put_le32(std::span<uint8_t> bytes, uint64_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
}

// Up to a zero byte, the end of the bytes or `limit` characters; empty when it starts outside.
inline std::string c_string(std::span<const uint8_t> bytes, uint64_t offset, uint64_t limit) {
    std::string out;
    for (uint64_t i = offset; i < bytes.size() && out.size() < limit && bytes[i] != 0; ++i) {
        out.push_back(char(bytes[i]));
    }
    return out;
}

inline std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace psp::loader_detail
