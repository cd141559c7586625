#pragma once
// Movie pictures: the decoder's planar 4:2:0 output turned into the game's 32-bit pixels, and
// the copy of a picture into a frame buffer in guest memory.

#include <cstdint>
#include <vector>

namespace psp::hle {

// One decoded picture: width x height pixels, row by row, each R, G, B, 255 in that byte order
// (the PSP's 8888 format read as a little-endian u32).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    int64_t time = -1;  // 90 kHz units; -1 when the stream gave none
};

// Planes of a 4:2:0 picture, each with its own bytes per row.
struct YuvPlanes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int y_stride = 0;
    int u_stride = 0;
    int v_stride = 0;
    int width = 0;
    int height = 0;
};

// Studio-range BT.601, alpha 255; the picture takes the planes' size.
void yuv420_to_rgba(const YuvPlanes& planes, Picture& picture);

// The guest range a copy wrote (size 0: nothing).
struct WrittenRange {
    uint32_t address = 0;
    uint32_t size = 0;
};

// Rows of the game's frame buffer that a movie picture may fill.
inline constexpr int kMaxPictureRows = 272;

// Copies min(width, stride) pixels of each of at most 272 rows to dest + stride * 4 * y,
// clipped to the guest region that holds dest; nothing when dest lies in no region or stride is
// 0. Returns the span from dest to the end of the last row written.
WrittenRange copy_picture_to_guest(const Picture& picture, uint32_t dest, uint32_t stride);

}  // namespace psp::hle
