/*
 * Turns planar 4:2:0 pictures into rows of 32-bit pixels in host memory and copies such pictures
 * into guest memory. The conversion uses integers scaled by 256 and reads each chroma row for two
 * picture rows. The copy is a separate step that places rows by the caller's stride and reports
 * the span it covered, gaps between rows included.
 */
#include "movie/picture.h"

#include <algorithm>
#include <cstring>

#include "cpu/guest_memory.h"

namespace psp::hle {
namespace {

uint8_t clamp_channel(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// The colour terms already hold the 128 that makes the shift round to nearest. Y 126 with neutral
// chroma gives 298 * 110 + 128 = 32908, which becomes 128; a negative sum stays negative and is
// clamped to 0.
void put_pixel(uint8_t* out, int c, int red, int green, int blue) {
    out[0] = clamp_channel((c + red) >> 8);
    out[1] = clamp_channel((c + green) >> 8);
    out[2] = clamp_channel((c + blue) >> 8);
    out[3] = 255;
}

// One row: each chroma sample serves two neighbouring pixels, so its terms are worked out once.
void convert_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, uint8_t* out) {
    for (int x = 0; x < width; x += 2) {
        const int d = u[x >> 1] - 128;
        const int e = v[x >> 1] - 128;
        const int red = 409 * e + 128;
        const int green = -100 * d - 208 * e + 128;
        const int blue = 516 * d + 128;
        put_pixel(out, 298 * (y[x] - 16), red, green, blue);
        // With an odd width the last pair has one pixel, and writing a second would leave the row.
        if (x + 1 < width) put_pixel(out + 4, 298 * (y[x + 1] - 16), red, green, blue);
        out += 8;
    }
}

}  // namespace

void yuv420_to_rgba(const YuvPlanes& planes, Picture& picture) {
    // A negative size becomes 0 before the casts below could make it huge.
    picture.width = std::max(planes.width, 0);
    picture.height = std::max(planes.height, 0);
    const size_t row_bytes = static_cast<size_t>(picture.width) * 4;
    picture.pixels.resize(row_bytes * static_cast<size_t>(picture.height));
    for (int row = 0; row < picture.height; ++row) {
        const ptrdiff_t chroma_row = row / 2;
        convert_row(planes.y + static_cast<ptrdiff_t>(row) * planes.y_stride,
                    planes.u + chroma_row * planes.u_stride,
                    planes.v + chroma_row * planes.v_stride, picture.width,
                    picture.pixels.data() + row_bytes * static_cast<size_t>(row));
    }
}

WrittenRange copy_picture_to_guest(const Picture& picture, uint32_t dest, uint32_t stride) {
    const uint64_t available = guest_bytes_available(dest);
    const uint64_t columns = std::min<uint64_t>(static_cast<uint64_t>(picture.width), stride);
    const int rows = std::min(picture.height, kMaxPictureRows);
    if (available == 0 || columns == 0) return {};
    const uint64_t row_step = uint64_t{stride} * 4;
    uint64_t end = 0;
    for (int row = 0; row < rows; ++row) {
        const uint64_t offset = row_step * static_cast<uint64_t>(row);
        if (offset >= available) break;
        // The region may end inside a row. Then the front of that row is copied, and the next
        // offset ends the loop.
        const uint64_t bytes = std::min(columns * 4, available - offset);
        std::memcpy(guest_pointer(static_cast<uint32_t>(dest + offset)),
                    picture.pixels.data() + static_cast<size_t>(picture.width) * 4 * row, bytes);
        end = offset + bytes;
    }
    return {dest, static_cast<uint32_t>(end)};
}

}  // namespace psp::hle
