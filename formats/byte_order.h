#pragma once
// Integers in file formats: appended to a growing buffer, or stored and loaded at an offset
// that the caller has already checked.

#include <cstdint>
#include <span>
#include <vector>

namespace psp {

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

}  // namespace psp
