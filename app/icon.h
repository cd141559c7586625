#pragma once
// The window's icon: the game's own ICON0.PNG from the disc, or the program's built-in one.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "disc/disc_image.h"

namespace psp {

inline constexpr const char* kIconFile = "PSP_GAME/ICON0.PNG";
// ICON0.PNG is 144 x 80 on every disc; anything far larger is not an icon.
inline constexpr int kMaxIconSide = 1024;

struct IconPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // rows top to bottom, red, green, blue, alpha
};

// A 64 x 64 picture drawn in code, so the program needs no file for it.
IconPicture builtin_icon();

// None for anything that is not a PNG of at most kMaxIconSide on each side.
std::optional<IconPicture> decode_icon_png(std::span<const uint8_t> png);

// The disc's ICON0.PNG when it is there and readable, the built-in icon otherwise.
IconPicture game_icon(DiscImage& disc);

}  // namespace psp
