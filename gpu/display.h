#pragma once
// The display: which guest frame buffer is shown, and that frame buffer as a 480x272 picture
// for the software present, screenshots and the bug report.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace psp {

enum class PixelFormat : uint32_t { Rgb565 = 0, Rgba5551 = 1, Rgba4444 = 2, Rgba8888 = 3 };

inline constexpr int kDisplayWidth = 480;
inline constexpr int kDisplayHeight = 272;
inline constexpr size_t kPictureBytes = size_t{kDisplayWidth} * kDisplayHeight * 4;  // 522240

struct DisplayState {
    uint32_t mode = 0;
    uint32_t width = 480;
    uint32_t height = 272;
    uint32_t frame_buffer = 0;  // guest address; 0 = no picture yet
    uint32_t buffer_width = 512;
    uint32_t pixel_format = 0;
    uint64_t frames_shown = 0;  // sceDisplaySetFrameBuf calls so far
};

// The one display of the process; lives for the whole run and is never reset by the game.
DisplayState& display_state();

// Channel expansion to 8 bits, as everything in the graphics code expands them.
constexpr uint32_t expand5(uint32_t v) {
    return v * 255 / 31;
}
constexpr uint32_t expand6(uint32_t v) {
    return v * 255 / 63;
}
constexpr uint32_t expand4(uint32_t v) {
    return v * 17;
}

constexpr uint32_t bytes_per_pixel(PixelFormat format) {
    return format == PixelFormat::Rgba8888 ? 4 : 2;
}

// The stored value of the pixel at `p`, read as the format's 16 or 32 bits.
template <PixelFormat Format>
inline uint32_t load_pixel(const uint8_t* p) {
    if constexpr (Format == PixelFormat::Rgba8888) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
}

// A stored pixel as a colour with red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
uint32_t unpack_colour(PixelFormat format, uint32_t stored);
// A colour packed into `format` by keeping the top bits of each channel.
uint32_t pack_colour(PixelFormat format, uint32_t colour);

// The shown frame buffer as red, green, blue, alpha; alpha is always 255 (the frame buffer's
// alpha holds the stencil). All zero before the game names a frame buffer, or for a pixel format
// the PSP does not have; pixels outside guest memory are black.
std::vector<uint8_t> display_picture_rgba();
// The same picture as blue, green, red, 255 into a caller-owned buffer of kPictureBytes.
void display_picture_bgrx(std::span<uint8_t, kPictureBytes> target);

// Told about every guest memory range a DMA copy wrote (the GPU renderer's copies depend on it);
// none by default.
using MemoryWrittenHook = void (*)(uint32_t address, uint32_t size);
void set_memory_written_hook(MemoryWrittenHook hook);

}  // namespace psp

namespace psp::hle {

// sceDisplay and sceDmac.
void register_display();

}  // namespace psp::hle
