/*
 * Supplies the window's icon as RGBA pixels, either decoded from the disc's PNG or drawn pixel by
 * pixel. game_icon tries the disc first, and any failure along the way ends in builtin_icon, so
 * its caller needs no error path.
 */
#include "app/icon.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "formats/png_reader.h"

namespace psp {
namespace {

constexpr int kBuiltinSide = 64;
constexpr int kCornerRadius = 12;

// Inside the square with rounded corners that the built-in icon fills.
bool inside_rounded_square(int x, int y) {
    const int last = kBuiltinSide - 1;
    // Clamping finds the nearest centre of a corner circle. At (0, 0) that is (12, 12), and 144 +
    // 144 exceeds 144, so the pixel is outside; at (32, 0) dx is 0 and 144 just fits.
    const int cx = std::clamp(x, kCornerRadius, last - kCornerRadius);
    const int cy = std::clamp(y, kCornerRadius, last - kCornerRadius);
    const int dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= kCornerRadius * kCornerRadius;
}

// The letter T of the icon.
bool inside_letter(int x, int y) {
    const bool bar = x >= 14 && x < 50 && y >= 14 && y < 23;
    const bool stem = x >= 27 && x < 37 && y >= 23 && y < 51;
    return bar || stem;
}

}  // namespace

IconPicture builtin_icon() {
    IconPicture icon{kBuiltinSide, kBuiltinSide,
                     std::vector<uint8_t>(kBuiltinSide * kBuiltinSide * 4)};
    for (int y = 0; y < kBuiltinSide; ++y) {
        for (int x = 0; x < kBuiltinSide; ++x) {
            uint8_t* pixel = &icon.rgba[static_cast<size_t>((y * kBuiltinSide + x) * 4)];
            // The vector starts zeroed, so a skipped pixel keeps alpha 0.
            if (!inside_rounded_square(x, y)) continue;  // transparent
            if (inside_letter(x, y)) {
                std::fill_n(pixel, 4, uint8_t{255});
                continue;
            }
            // Blue at the top to violet at the bottom.
            pixel[0] = static_cast<uint8_t>(40 + y * 80 / kBuiltinSide);
            // Integer steps that stay within a byte: row 0 is (40, 70, 170) and row 63 is (118,
            // 41, 151).
            pixel[1] = static_cast<uint8_t>(70 - y * 30 / kBuiltinSide);
            pixel[2] = static_cast<uint8_t>(170 - y * 20 / kBuiltinSide);
            pixel[3] = 255;
        }
    }
    return icon;
}

std::optional<IconPicture> decode_icon_png(std::span<const uint8_t> png) {
    std::optional<RgbaImage> image = decode_png(png, kMaxIconSide);
    if (!image) return std::nullopt;
    return IconPicture{static_cast<int>(image->width), static_cast<int>(image->height),
                       std::move(image->rgba)};
}

IconPicture game_icon(DiscImage& disc) {
    const DiscEntry* entry = disc.find(kIconFile);
    std::vector<uint8_t> bytes;
    // The length is checked before reading, so an entry over 4 MiB is never loaded into memory.
    if (entry && entry->length <= 4 * 1024 * 1024 && disc.read_file(*entry, bytes)) {
        if (std::optional<IconPicture> icon = decode_icon_png(bytes)) return std::move(*icon);
    }
    return builtin_icon();
}

}  // namespace psp
