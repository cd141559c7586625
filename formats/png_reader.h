#pragma once
// Reading PNG files (texture packs, the disc's icon, pictures in tests) as 8-bit RGBA through
// libpng.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace psp {

struct RgbaImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // red, green, blue, alpha; rows top to bottom
};

// None for data that is not a whole PNG, or whose width or height is 0 or above `max_side`;
// the size is checked before anything is allocated for the pixels.
std::optional<RgbaImage> decode_png(std::span<const uint8_t> bytes, uint32_t max_side = 16384);
std::optional<RgbaImage> read_png_file(const std::filesystem::path& path,
                                       uint32_t max_side = 16384);

}  // namespace psp
