/*
 * Builds a PNG in memory and hands it to write_file_replacing. encode_png checks the size first,
 * then raw_rows puts a filter byte before each row, zlib_store wraps the rows in stored blocks,
 * and put_chunk frames the result. The size formula in zlib_store_size must match what zlib_store
 * emits, because the limit check relies on it before any pixel is copied.
 */
#include "formats/png_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/crc32.h"
#include "formats/file_write.h"

namespace psp {

namespace {

constexpr uint64_t kStoredBlockMax = 65535;
// PNG limits every chunk length (and the picture's width and height) to 2^31 - 1.
constexpr uint64_t kChunkMax = 0x7FFFFFFF;
constexpr std::array<uint8_t, 8> kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

uint64_t block_count(uint64_t raw_size) {
    // Rounds up, so 65536 bytes need 2 blocks. Empty data still needs one, since a deflate stream
    // must have a final block.
    return raw_size == 0 ? 1 : (raw_size + kStoredBlockMax - 1) / kStoredBlockMax;
}

// Header, one 5-byte head per block, the data and the Adler-32.
uint64_t zlib_store_size(uint64_t raw_size) {
    return 2 + 5 * block_count(raw_size) + raw_size + 4;
}

// The array of 5 is a four-letter literal with its closing zero, which is not written.
void put_chunk(std::vector<uint8_t>& out, const char (&type)[5], std::span<const uint8_t> data) {
    append_be32(out, static_cast<uint32_t>(data.size()));
    size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length, hence the start at type_at.
    append_be32(out, crc32_update(out.data() + type_at, out.size() - type_at, 0));
}

std::vector<uint8_t> raw_rows(uint32_t width, uint32_t height, const uint8_t* rgba) {
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> raw((row_bytes + 1) * height);
    uint8_t* at = raw.data();
    for (uint32_t y = 0; y < height; ++y) {
        *at++ = 0;  // filter type None
        std::memcpy(at, rgba + row_bytes * y, row_bytes);
        at += row_bytes;
    }
    return raw;
}

}  // namespace

std::vector<uint8_t> zlib_store(std::span<const uint8_t> raw) {
    std::vector<uint8_t> out;
    out.reserve(zlib_store_size(raw.size()));
    out.push_back(0x78);
    out.push_back(0x01);
    size_t at = 0;
    // The body runs at least once, so empty input still yields its final block.
    do {
        size_t len = static_cast<size_t>(std::min<uint64_t>(raw.size() - at, kStoredBlockMax));
        bool last = at + len == raw.size();
        // Bit 0 marks the last block; the two type bits above it are 0 for "stored", and the rest
        // is padding up to the byte border.
        out.push_back(last ? 1 : 0);
        append_le16(out, static_cast<uint16_t>(len));
        // The format repeats the length inverted as a check: 5 is followed by 0xFFFA.
        append_le16(out, static_cast<uint16_t>(~len));
        out.insert(out.end(), raw.begin() + at, raw.begin() + at + len);
        at += len;
    } while (at < raw.size());
    append_be32(out, adler32(raw.data(), raw.size()));
    return out;
}

std::vector<uint8_t> encode_png(int width, int height, const uint8_t* rgba) {
    if (width < 1 || height < 1 || rgba == nullptr) return {};
    // Widened before multiplying: 40000x20000 pixels make 3200020000 bytes, more than an int
    // holds.
    const uint64_t raw_size =
        (static_cast<uint64_t>(width) * 4 + 1) * static_cast<uint64_t>(height);
    if (zlib_store_size(raw_size) > kChunkMax) return {};

    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    std::vector<uint8_t> header;
    append_be32(header, w);
    append_be32(header, h);
    header.insert(header.end(),
                  {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter, no interlace

    const std::vector<uint8_t> stream = zlib_store(raw_rows(w, h, rgba));
    std::vector<uint8_t> png(kSignature.begin(), kSignature.end());
    // Each of the three chunks adds 12 bytes: length, type and CRC.
    png.reserve(kSignature.size() + 3 * 12 + header.size() + stream.size());
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", stream);
    put_chunk(png, "IEND", {});
    return png;
}

bool write_png_file(const std::filesystem::path& path, int width, int height, const uint8_t* rgba,
                    std::error_code* error) {
    const std::vector<uint8_t> png = encode_png(width, height, rgba);
    // An empty result means the picture was refused, and the old file has not been touched.
    if (png.empty()) {
        if (error) *error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    return write_file_replacing(path, png, error);
}

}  // namespace psp
