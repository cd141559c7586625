#pragma once
// Test support: CSO and ZSO files made from disc images (the project's own ISOs), in each of the
// forms that the reader takes.

#include <cstdint>
#include <span>
#include <vector>

#include "disc/compressed_image.h"

namespace psp::test {

struct CompressOptions {
    CompressedFormat format = CompressedFormat::Cso;
    uint32_t version = 1;  // CSO 1 or 2; ZSO 1
    uint32_t block_size = 2048;
    uint32_t shift = 0;  // index shift: blocks start at multiples of 1 << shift
    // CSO version 2: every second block in LZ4 instead of deflate, so both are read.
    bool mix_lz4 = true;
};

// The compressed image of `disc`. Each block is compressed (deflate at the strongest level,
// LZ4's default) and stored as it stands where that does not make it smaller, as the usual
// tools do; the last block holds what is left of the disc.
std::vector<uint8_t> compress_image(std::span<const uint8_t> disc, const CompressOptions& options);

}  // namespace psp::test
