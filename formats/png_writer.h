#pragma once
// PNG pictures of 8-bit RGBA pixels, without compression: the pixels sit in stored deflate
// blocks, so no compression library is needed.

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace psp {

// The zlib stream (header 0x78 0x01, stored blocks of at most 65535 bytes, Adler-32) of `raw`.
std::vector<uint8_t> zlib_store(std::span<const uint8_t> raw);

// `rgba` holds width x height pixels as red, green, blue, alpha, rows top to bottom. Returns an
// empty vector when the picture cannot be a PNG: a size below 1, no pixels, or a picture whose
// data would not fit into one IDAT chunk (2^31 - 1 bytes).
std::vector<uint8_t> encode_png(int width, int height, const uint8_t* rgba);

// True when the whole file was written. The old file at `path` is replaced only then; `error`,
// when given, holds the reason of a failure.
bool write_png_file(const std::filesystem::path& path, int width, int height, const uint8_t* rgba,
                    std::error_code* error = nullptr);

}  // namespace psp
