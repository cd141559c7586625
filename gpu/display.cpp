/*
 * Turns the guest's current frame buffer into a 480x272 picture of 32-bit words and answers the
 * guest's display and DMA calls. Setting a frame buffer only records its address, row width and
 * format in one shared state; nothing is converted until a picture function is called, which reads
 * that state and guest memory as they are at that moment. A DMA copy moves guest bytes and
 * afterwards tells the installed hook which range was written. The handlers are entered in the HLE
 * table by register_display.
 */
#include "gpu/display.h"

#include <bit>
#include <cstring>

#include "cpu/cpu_context.h"
#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "kernel/guest_access.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"

namespace psp {
namespace {

static_assert(std::endian::native == std::endian::little,
              "pictures are written as little-endian words");

// One slot for the process: installing a hook replaces the earlier one, and null turns the notice
// off.
MemoryWrittenHook memory_written_hook = nullptr;

// The expansions as a multiply and a shift, which the compiler can vectorise; the same values
// as expand5 and expand6 for every input.
constexpr uint32_t fast_expand5(uint32_t v) {
    // For 31 the product is 32643 and the shift gives 255; for 1 it is 1053 >> 7 = 8, as 255 / 31
    // gives. The match is proven below for 0 to 31 only, so callers mask to five bits first.
    return (v * 1053) >> 7;
}
constexpr uint32_t fast_expand6(uint32_t v) {
    return (v * 4145) >> 10;
}

// Evaluated at compile time by the asserts below, so a changed multiplier that misses even one
// input stops the build.
constexpr bool same_expansion(uint32_t count, uint32_t (*a)(uint32_t), uint32_t (*b)(uint32_t)) {
    for (uint32_t v = 0; v < count; ++v) {
        if (a(v) != b(v)) return false;
    }
    return true;
}
static_assert(same_expansion(32, fast_expand5, expand5));
static_assert(same_expansion(64, fast_expand6, expand6));

constexpr uint32_t kOpaque = 0xFF000000;

// The picture word of a stored pixel: red in the low byte for RGBA, blue there for BGRX.
template <PixelFormat Format, bool Bgr>
inline uint32_t picture_word(uint32_t stored) {
    uint32_t r, g, b;
    if constexpr (Format == PixelFormat::Rgb565) {
        r = fast_expand5(stored & 31);
        g = fast_expand6((stored >> 5) & 63);
        b = fast_expand5((stored >> 11) & 31);
    } else if constexpr (Format == PixelFormat::Rgba5551) {
        r = fast_expand5(stored & 31);
        g = fast_expand5((stored >> 5) & 31);
        b = fast_expand5((stored >> 10) & 31);
    } else if constexpr (Format == PixelFormat::Rgba4444) {
        r = expand4(stored & 15);
        g = expand4((stored >> 4) & 15);
        b = expand4((stored >> 8) & 15);
    } else {
        // The stored bytes already lie in RGBA order, so only the alpha byte is overwritten.
        if constexpr (!Bgr) return stored | kOpaque;
        r = stored & 0xFF;
        g = (stored >> 8) & 0xFF;
        b = (stored >> 16) & 0xFF;
    }
    // Rgb565 0xF800 holds blue alone: it becomes 0xFFFF0000 for RGBA and 0xFF0000FF for BGRX.
    return Bgr ? (b | g << 8 | r << 16 | kOpaque) : (r | g << 8 | b << 16 | kOpaque);
}

// One row whose pixels may lie partly outside guest memory (a frame buffer near the end of a
// region, or a row width that wraps the address space): each pixel is checked on its own.
template <PixelFormat Format, bool Bgr>
void convert_row_checked(uint64_t row_address, uint32_t* out) {
    constexpr uint32_t bpp = bytes_per_pixel(Format);
    for (int x = 0; x < kDisplayWidth; ++x) {
        // The sum is cut to 32 bits and masked for each pixel, so a row that wraps in its middle
        // goes on at the wrapped address.
        const uint32_t address =
            static_cast<uint32_t>(row_address + uint64_t{bpp} * x) & kAddressMask;
        out[x] = guest_range_valid(address, bpp)
                     ? picture_word<Format, Bgr>(load_pixel<Format>(guest_pointer(address)))
                     : kOpaque;
    }
}

template <PixelFormat Format, bool Bgr>
void convert(const DisplayState& display, uint8_t* target) {
    constexpr uint32_t bpp = bytes_per_pixel(Format);
    constexpr uint64_t row_bytes = uint64_t{bpp} * kDisplayWidth;
    for (int y = 0; y < kDisplayHeight; ++y) {
        uint32_t row[kDisplayWidth];
        // The 64-bit product stays exact for huge row widths; the wrap to a guest address happens
        // only in the cut on the next statement.
        const uint64_t row_address =
            uint64_t{display.buffer_width} * y * bpp + display.frame_buffer;
        const uint32_t start = static_cast<uint32_t>(row_address) & kAddressMask;
        // One check covers the 960 or 1920 bytes of the row, which keeps the loop below free of
        // checks. A row that fails it is still shown, pixel by pixel.
        if (guest_range_valid(start, row_bytes)) {
            const uint8_t* source = guest_pointer(start);
            for (int x = 0; x < kDisplayWidth; ++x) {
                row[x] = picture_word<Format, Bgr>(load_pixel<Format>(source + x * bpp));
            }
        } else {
            convert_row_checked<Format, Bgr>(row_address, row);
        }
        // The row is built in an aligned local array and copied as bytes, so the target needs no
        // alignment.
        std::memcpy(target + static_cast<size_t>(y) * kDisplayWidth * 4, row, sizeof row);
    }
}

template <bool Bgr>
void convert_picture(uint8_t* target) {
    const DisplayState& display = display_state();
    // These pictures are zero in the alpha byte too, while a single pixel outside guest memory is
    // 0xFF000000. The format test must stay ahead of the switch, which has no default and would
    // leave the target unwritten.
    if (display.frame_buffer == 0 || display.pixel_format > 3 || guest_base() == nullptr) {
        std::memset(target, 0, kPictureBytes);
        return;
    }
    switch (static_cast<PixelFormat>(display.pixel_format)) {
        case PixelFormat::Rgb565:
            return convert<PixelFormat::Rgb565, Bgr>(display, target);
        case PixelFormat::Rgba5551:
            return convert<PixelFormat::Rgba5551, Bgr>(display, target);
        case PixelFormat::Rgba4444:
            return convert<PixelFormat::Rgba4444, Bgr>(display, target);
        case PixelFormat::Rgba8888:
            return convert<PixelFormat::Rgba8888, Bgr>(display, target);
    }
}

}  // namespace

DisplayState& display_state() {
    static DisplayState state;
    return state;
}

uint32_t unpack_colour(PixelFormat format, uint32_t stored) {
    switch (format) {
        case PixelFormat::Rgb565:
            return picture_word<PixelFormat::Rgb565, false>(stored & 0xFFFF);
        case PixelFormat::Rgba5551:
            // Alpha comes from bit 15 alone and replaces the opaque byte that picture_word put
            // there.
            return (picture_word<PixelFormat::Rgba5551, false>(stored & 0xFFFF) & 0xFFFFFF) |
                   (stored & 0x8000 ? kOpaque : 0);
        case PixelFormat::Rgba4444:
            return (picture_word<PixelFormat::Rgba4444, false>(stored & 0xFFFF) & 0xFFFFFF) |
                   expand4((stored >> 12) & 15) << 24;
        case PixelFormat::Rgba8888:
            return stored;
    }
    return 0;
}

uint32_t pack_colour(PixelFormat format, uint32_t colour) {
    const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF,
                   a = colour >> 24;
    switch (format) {
        case PixelFormat::Rgb565:
            // Alpha has no place in this format and is dropped; unpack_colour gives it back as
            // 255.
            return (r >> 3) | (g >> 2) << 5 | (b >> 3) << 11;
        case PixelFormat::Rgba5551:
            return (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (a >> 7) << 15;
        case PixelFormat::Rgba4444:
            return (r >> 4) | (g >> 4) << 4 | (b >> 4) << 8 | (a >> 4) << 12;
        case PixelFormat::Rgba8888:
            return colour;
    }
    return 0;
}

std::vector<uint8_t> display_picture_rgba() {
    std::vector<uint8_t> picture(kPictureBytes);
    convert_picture<false>(picture.data());
    return picture;
}

void display_picture_bgrx(std::span<uint8_t, kPictureBytes> target) {
    convert_picture<true>(target.data());
}

void set_memory_written_hook(MemoryWrittenHook hook) {
    memory_written_hook = hook;
}

}  // namespace psp

namespace psp::hle {
namespace {

void sceDisplaySetMode(CpuContext& c) {
    DisplayState& display = display_state();
    // Only recorded: the picture stays 480x272 whatever size is passed here.
    display.mode = arg(c, 0);
    display.width = arg(c, 1);
    display.height = arg(c, 2);
    result(c, 0);
}

// The sync argument does not matter: the new buffer is shown from the next present on.
void sceDisplaySetFrameBuf(CpuContext& c) {
    DisplayState& display = display_state();
    // Nothing is checked here. A bad address or format is accepted with result 0 and dealt with
    // when a picture is made.
    display.frame_buffer = arg(c, 0);
    display.buffer_width = arg(c, 1);
    display.pixel_format = arg(c, 2);
    ++display.frames_shown;
    result(c, 0);
}

// The callback forms run no callbacks here, so all four waits are one.
void sceDisplayWaitVblankStart(CpuContext&) {
    kernel().block_current(WaitReason::Vblank, 0, 0);
}

void sceDisplayGetVcount(CpuContext& c) {
    result(c, static_cast<uint32_t>(kernel().vblank_count()));
}

void sceDisplayGetFramePerSec(CpuContext& c) {
    // The value is given as raw bits and goes to f0; the integer result register is not written.
    c.fpr[0] = std::bit_cast<float>(uint32_t{0x426FC29F});  // 59.94006
}

// The whole of both ranges is checked before anything moves; overlapping ranges copy as
// memmove does.
void sceDmacMemcpy(CpuContext& c) {
    const uint32_t destination = arg(c, 0), source = arg(c, 1), size = arg(c, 2);
    result(c, 0);
    // Leaves before the range checks, so a copy of zero bytes succeeds with any addresses and the
    // hook is not called.
    if (size == 0) return;
    check_guest_range(source, size);
    check_guest_range(destination, size);
    std::memmove(guest_pointer(destination), guest_pointer(source), size);
    // Called after the move, so the hook finds the new bytes in place; it gets the address as the
    // guest passed it.
    if (memory_written_hook) memory_written_hook(destination, size);
}

// Several names share a handler, so a change to the wait or the copy handler changes each of its
// names.
constexpr HleFunction kDisplayFunctions[] = {
    {"sceDisplaySetMode", sceDisplaySetMode},
    {"sceDisplaySetFrameBuf", sceDisplaySetFrameBuf},
    {"sceDisplayWaitVblankStart", sceDisplayWaitVblankStart},
    {"sceDisplayWaitVblankStartCB", sceDisplayWaitVblankStart},
    {"sceDisplayWaitVblank", sceDisplayWaitVblankStart},
    {"sceDisplayWaitVblankCB", sceDisplayWaitVblankStart},
    {"sceDisplayGetVcount", sceDisplayGetVcount},
    {"sceDisplayGetFramePerSec", sceDisplayGetFramePerSec},
    {"sceDmacMemcpy", sceDmacMemcpy},
    {"sceDmacTryMemcpy", sceDmacMemcpy},
};

}  // namespace

void register_display() {
    register_table(kDisplayFunctions);
}

}  // namespace psp::hle
