/*
 * Reads big-endian fields from the start of a PSMF file, giving up only when the magic or fixed
 * fields are absent. A shorter buffer still yields the stream's place, with the default video
 * size.
 */
#include "movie/psmf.h"

#include <algorithm>

namespace psp::hle {
namespace {

// The caller must have checked that `at + 3` is inside the span.
uint32_t be32(std::span<const uint8_t> b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

}  // namespace

bool has_psmf_magic(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'S' && bytes[2] == 'M' &&
           bytes[3] == 'F';
}

std::optional<PsmfHeader> parse_psmf_header(std::span<const uint8_t> bytes) {
    if (!has_psmf_magic(bytes) || bytes.size() < kPsmfFixedBytes) return std::nullopt;
    PsmfHeader header;
    header.stream_offset = be32(bytes, 8);
    header.stream_size = be32(bytes, 12);
    if (bytes.size() < kPsmfEntriesOffset) return header;
    const uint32_t count =
        uint32_t{bytes[kPsmfEntryCountOffset]} << 8 | bytes[kPsmfEntryCountOffset + 1];
    for (uint32_t i = 0; i < std::min(count, kPsmfMaxEntries); ++i) {
        const size_t entry = kPsmfEntriesOffset + size_t{i} * kPsmfEntryBytes;
        if (entry + kPsmfEntryBytes > bytes.size()) break;
        if ((bytes[entry] & 0xF0) == 0xE0) {
            // Sizes are stored in units of 16 pixels: 30 and 17 give 480 x 272.
            header.width = bytes[entry + 12] * 16;
            header.height = bytes[entry + 13] * 16;
            break;
        }
    }
    return header;
}

}  // namespace psp::hle
