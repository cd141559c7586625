/*
 * Builds a CSO or ZSO file in memory from a disc's bytes. The header and a zeroed index come
 * first, then one pass over the disc appends each block's data and fills in its index entry from
 * the buffer's current length. Each block is packed by one of two helpers, raw deflate or LZ4, and
 * the packed size decides whether that result or the plain bytes go in. The helpers throw on
 * failure, so no partial image is returned.
 */
#include "disc/compressed_test_image.h"

#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "formats/byte_order.h"

namespace psp::test {
namespace {

// Negative window bits give a bare deflate stream, without zlib's header and checksum. The output
// has deflateBound's size, so a single Z_FINISH call can complete the stream.
std::vector<uint8_t> deflate_raw(std::span<const uint8_t> bytes) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())));
    z.next_in = const_cast<uint8_t*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

std::vector<uint8_t> lz4_block(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out(
        static_cast<size_t>(LZ4_compressBound(static_cast<int>(bytes.size()))));
    const int n = LZ4_compress_default(
        reinterpret_cast<const char*>(bytes.data()), reinterpret_cast<char*>(out.data()),
        static_cast<int>(bytes.size()), static_cast<int>(out.size()));
    if (n <= 0) throw std::runtime_error("LZ4_compress_default failed");
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

std::vector<uint8_t> compress_image(std::span<const uint8_t> disc, const CompressOptions& options) {
    const uint64_t block_size = options.block_size;
    // Rounds up: 5000 bytes in blocks of 2048 make 3 blocks, the last of 904 bytes, and 4 index
    // entries.
    const uint64_t blocks = (disc.size() + block_size - 1) / block_size;
    const bool zso = options.format == CompressedFormat::Zso;

    // Header and index sized at once (growing an empty vector draws a false alarm from GCC 12).
    const uint64_t index_at = kCompressedHeaderSize;
    std::vector<uint8_t> out(index_at + 4 * (blocks + 1), 0);
    out[0] = zso ? 'Z' : 'C';
    out[1] = 'I';
    out[2] = 'S';
    out[3] = 'O';
    store_le32(out, 4, kCompressedHeaderSize);
    store_le32(out, 8, static_cast<uint32_t>(disc.size()));
    store_le32(out, 12, static_cast<uint32_t>(uint64_t{disc.size()} >> 32));
    store_le32(out, 16, options.block_size);
    out[20] = static_cast<uint8_t>(options.version);
    out[21] = static_cast<uint8_t>(options.shift);

    const uint64_t alignment = uint64_t{1} << options.shift;
    auto align = [&] { out.resize((out.size() + alignment - 1) / alignment * alignment); };
    // Call this after align() and before appending the data: the shift drops the low bits of the
    // offset. With shift 2, a length of 4097 is padded to 4100 and stored as 1025.
    auto put_entry = [&](uint64_t i, uint32_t flag) {
        store_le32(out, index_at + 4 * i,
                   static_cast<uint32_t>(out.size() >> options.shift) | flag);
    };
    for (uint64_t i = 0; i < blocks; ++i) {
        const auto bytes = disc.subspan(
            i * block_size, std::min<uint64_t>(block_size, disc.size() - i * block_size));
        const bool use_lz4 = zso || (options.version == 2 && options.mix_lz4 && i % 2 == 1);
        const std::vector<uint8_t> packed = use_lz4 ? lz4_block(bytes) : deflate_raw(bytes);
        align();
        // Version 2 tells a stored block by its size, padding included.
        const uint64_t counted = options.version == 2 && !zso
                                     ? (packed.size() + alignment - 1) / alignment * alignment
                                     : packed.size();
        if (counted >= bytes.size()) {
            // Stored as it stands: flagged in version 1 and ZSO, told by its size in version 2.
            put_entry(i, options.version == 2 && !zso ? 0 : kCompressedIndexFlag);
            out.insert(out.end(), bytes.begin(), bytes.end());
        } else {
            put_entry(i, use_lz4 && !zso ? kCompressedIndexFlag : 0);
            out.insert(out.end(), packed.begin(), packed.end());
        }
    }
    // The closing entry marks where the last block ends, padding included; an empty disc has this
    // entry alone.
    align();
    put_entry(blocks, 0);
    return out;
}

}  // namespace psp::test
