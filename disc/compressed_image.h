#pragma once
// Compressed disc images, CSO and ZSO: the disc cut into blocks of one size, each block stored
// compressed or as it stands, found through an index of file offsets after a 24-byte header.
//
//   header  0 magic "CISO" or "ZISO"   4 header size (not relied on)   8 u64 size of the disc
//          16 u32 block size (a power of two)   20 u8 version   21 u8 index shift
//   index  24 blocks + 1 little-endian u32: bits 0-30 << index shift = the block's file offset
//            (the next entry's offset ends it); bit 31 as below
//
// CSO version 0 or 1: raw deflate, bit 31 = stored as it stands. CSO version 2: bit 31 = LZ4
// instead of deflate; a block stored in at least as many bytes as it holds stands as it is.
// ZSO: LZ4 blocks (raw, without LZ4's frame), bit 31 = stored as it stands. The last block
// holds what is left of the disc and may be shorter.
//
// Blocks are read on demand and the last few kept decompressed. A header or index that cannot
// be right fails the open; a block that does not decompress to its size fails its reads, with
// the reason in error() and, once per block, a line on standard error.

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "disc/block_source.h"

namespace psp {

enum class CompressedFormat { Cso, Zso };

inline constexpr uint32_t kCompressedHeaderSize = 24;
inline constexpr uint32_t kCompressedIndexFlag = 0x80000000u;
// Block sizes taken: powers of two in this range.
inline constexpr uint32_t kMinCompressedBlockSize = 0x200;
inline constexpr uint32_t kMaxCompressedBlockSize = 0x100000;

// The format that a file's first four bytes name, if any.
std::optional<CompressedFormat> compressed_format_of(std::span<const uint8_t> first_bytes);

// Reads the header and the whole index of an opened file of file_size bytes. Null with one of
// "damaged CSO header", "CSO version N is not supported", "damaged CSO index" (ZSO alike).
std::unique_ptr<BlockSource> open_compressed_image(std::ifstream file, uint64_t file_size,
                                                   CompressedFormat format, std::string& error);

// What the reader of an opened image tells its tests.
struct CompressedImageStats {
    uint32_t block_size = 0;
    uint64_t blocks = 0;
    uint64_t blocks_decompressed = 0;  // block loads since the open (cache misses)
};
// The stats of a source that open_block_source made from a compressed image; none otherwise.
std::optional<CompressedImageStats> compressed_image_stats(const BlockSource& source);

}  // namespace psp
