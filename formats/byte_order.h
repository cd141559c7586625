#pragma once
// Integers and texts in file formats: appended to a growing buffer, stored and loaded at an
// offset that the caller has already checked, or read bounds-checked where the offset itself
// comes from the file. Offsets and lengths are 64-bit so that sizes taken from a file cannot wrap.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace psp {

inline bool range_inside(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

inline void append_le16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void append_le32(std::vector<uint8_t>& out, uint32_t v) {
    append_le16(out, static_cast<uint16_t>(v));
    append_le16(out, static_cast<uint16_t>(v >> 16));
}

inline void append_be32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void store_le16(std::span<uint8_t> b, uint64_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void store_le32(std::span<uint8_t> b, uint64_t at, uint32_t v) {
    store_le16(b, at, static_cast<uint16_t>(v));
    store_le16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

inline uint16_t load_le16(std::span<const uint8_t> b, uint64_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

inline uint32_t load_le32(std::span<const uint8_t> b, uint64_t at) {
    return load_le16(b, at) | (static_cast<uint32_t>(load_le16(b, at + 2)) << 16);
}

// Outside the bytes reads as 0.
inline uint16_t read_le16(std::span<const uint8_t> b, uint64_t at) {
    return range_inside(b.size(), at, 2) ? load_le16(b, at) : 0;
}

inline uint32_t read_le32(std::span<const uint8_t> b, uint64_t at) {
    return range_inside(b.size(), at, 4) ? load_le32(b, at) : 0;
}

// Up to a zero byte, the end of the bytes or `limit` characters; empty when it starts outside.
inline std::string read_c_string(std::span<const uint8_t> b, uint64_t at, uint64_t limit) {
    std::string out;
    for (uint64_t i = at; i < b.size() && out.size() < limit && b[i] != 0; ++i) {
        out.push_back(static_cast<char>(b[i]));
    }
    return out;
}

// A text that must end with a zero byte inside the bytes; false (with what was read) when none
// does.
inline bool read_terminated(std::span<const uint8_t> b, uint64_t at, std::string& out) {
    out.clear();
    for (uint64_t i = at; i < b.size(); ++i) {
        if (b[i] == 0) return true;
        out.push_back(static_cast<char>(b[i]));
    }
    return false;
}

}  // namespace psp
