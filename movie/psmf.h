#pragma once
// The PSMF movie header: where the program stream lies in the file and the video's size.

#include <cstdint>
#include <optional>
#include <span>

namespace psp::hle {

// Bytes of the header that are read: the fixed fields and 16 stream entries.
inline constexpr uint32_t kPsmfFixedBytes = 16;
inline constexpr uint32_t kPsmfEntryCountOffset = 128;
inline constexpr uint32_t kPsmfEntriesOffset = 130;
inline constexpr uint32_t kPsmfEntryBytes = 16;
inline constexpr uint32_t kPsmfMaxEntries = 16;
inline constexpr uint32_t kPsmfHeaderReadBytes =
    kPsmfEntriesOffset + kPsmfMaxEntries * kPsmfEntryBytes;
inline constexpr int kDefaultVideoWidth = 480;
inline constexpr int kDefaultVideoHeight = 272;

struct PsmfHeader {
    uint32_t stream_offset = 0;
    uint32_t stream_size = 0;
    int width = kDefaultVideoWidth;
    int height = kDefaultVideoHeight;
};

bool has_psmf_magic(std::span<const uint8_t> bytes);
// None without the magic or the fixed fields. Stream entries past the bytes given count as
// absent; the first video entry (stream id 0xEn) gives the size.
std::optional<PsmfHeader> parse_psmf_header(std::span<const uint8_t> bytes);

}  // namespace psp::hle
