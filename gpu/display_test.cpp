/*
 * Tests the display calls and the picture conversion from the guest's side: a test puts pixels
 * into guest memory, calls a handler by name through the HLE table and compares the picture, the
 * recorded state or the copied bytes. The fixture gives each test a fresh display state, zeroed
 * video memory and no hook, since these are shared by the whole process. Main memory is not
 * cleared between tests, so a test that depends on its contents writes them itself. Expected
 * colours are words with red in the low byte, and the BGRX ones are derived from them.
 */
#include "gpu/display.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "cpu/cpu_context.h"
#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "loader/nid.h"

namespace psp {
namespace {

constexpr uint32_t kVram = 0x04000000;

class DisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion here ends the set-up, and the test body is then skipped, so no test
        // touches memory that was not reserved.
        ASSERT_TRUE(reserve_guest_memory());
        hle::register_display();
        // The state outlives a single test; without the reset, frames_shown and the last frame
        // buffer would carry over.
        display_state() = DisplayState{};
        std::memset(guest_pointer(kVideoMemory.start), 0, kVideoMemory.size);
        set_memory_written_hook(nullptr);
    }

    static CpuContext call(const char* name, std::array<uint32_t, 4> args = {}) {
        CpuContext c;
        // A marker that is not zero, so a later check for 0 in v0 proves that the handler wrote
        // its result.
        c.gpr[reg::v0] = 0xDEADBEEF;
        for (int i = 0; i < 4; ++i) c.gpr[reg::a0 + i] = args[i];
        // Going through the name's NID also tests that the name was registered, not only the
        // handler behind it.
        call_hle(c, nid_of(name));
        return c;
    }

    static void show(uint32_t address, uint32_t buffer_width, PixelFormat format) {
        // The final 1 is the sync argument, which the handler does not read.
        call("sceDisplaySetFrameBuf", {address, buffer_width, static_cast<uint32_t>(format), 1});
    }

    // Picture word at (x, y): red in the low byte for RGBA.
    static uint32_t at(const std::vector<uint8_t>& picture, int x, int y) {
        uint32_t v;
        // Four bytes per pixel, no padding between rows: (5, 7) starts at (7 * 480 + 5) * 4 =
        // 13460.
        std::memcpy(&v, picture.data() + (static_cast<size_t>(y) * kDisplayWidth + x) * 4, 4);
        return v;
    }

    static std::vector<uint8_t> bgrx() {
        // Filled with 0x5A first, so bytes the conversion fails to write cannot pass for black.
        std::vector<uint8_t> picture(kPictureBytes, 0x5A);
        display_picture_bgrx(std::span<uint8_t, kPictureBytes>(picture.data(), kPictureBytes));
        return picture;
    }
};

bool all_zero(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes)
        if (b) return false;
    return true;
}

TEST_F(DisplayTest, NoFrameBufferGivesBlackInBothForms) {
    EXPECT_EQ(display_picture_rgba().size(), kPictureBytes);
    EXPECT_TRUE(all_zero(display_picture_rgba()));
    EXPECT_TRUE(all_zero(bgrx()));
}

TEST_F(DisplayTest, StateDefaults) {
    const DisplayState& d = display_state();
    EXPECT_EQ(d.width, 480u);
    EXPECT_EQ(d.height, 272u);
    EXPECT_EQ(d.buffer_width, 512u);
    EXPECT_EQ(d.frame_buffer, 0u);
    EXPECT_EQ(d.frames_shown, 0u);
}

// One stored pixel and the picture word it must give; the BGRX word is worked out from it in the
// test.
struct PixelCase {
    PixelFormat format;
    uint32_t stored;
    uint32_t rgba;  // red in the low byte
};

// The stored alpha never reaches the picture: the frame buffer's alpha is the stencil.
constexpr PixelCase kPixelCases[] = {
    {PixelFormat::Rgb565, 0xFFFF, 0xFFFFFFFF},
    {PixelFormat::Rgb565, 0x001F, 0xFF0000FF},
    {PixelFormat::Rgb565, 0x07E0, 0xFF00FF00},
    {PixelFormat::Rgb565, 0xF800, 0xFFFF0000},
    {PixelFormat::Rgb565, 0x0021, 0xFF000408},  // red 1 -> 8, green 1 -> 4
    {PixelFormat::Rgba5551, 0x7FFF, 0xFFFFFFFF},
    {PixelFormat::Rgba5551, 0x8000, 0xFF000000},
    {PixelFormat::Rgba5551, 0x03E0, 0xFF00FF00},
    {PixelFormat::Rgba5551, 0x7C00, 0xFFFF0000},
    {PixelFormat::Rgba4444, 0x0F00, 0xFFFF0000},
    {PixelFormat::Rgba4444, 0x0234, 0xFF223344},
    {PixelFormat::Rgba4444, 0x0000, 0xFF000000},
    {PixelFormat::Rgba8888, 0x00332211, 0xFF332211},
    {PixelFormat::Rgba8888, 0x80FFFFFF, 0xFFFFFFFF},
};

TEST_F(DisplayTest, EveryFormatConvertsInBothOrders) {
    for (const PixelCase& pc : kPixelCases) {
        SCOPED_TRACE(::testing::Message() << "format " << static_cast<int>(pc.format)
                                          << " stored 0x" << std::hex << pc.stored);
        const uint32_t bpp = bytes_per_pixel(pc.format);
        // Pixel (5, 7) with a row width of 512 is pixel 3589 of the buffer, byte 7178 for the
        // 16-bit formats. A column and row that differ catch swapped coordinates.
        const uint32_t address = kVram + (5 + 7 * 512) * bpp;
        std::memset(guest_pointer(kVram), 0, kVideoMemory.size);
        // Copies the low 2 or 4 bytes of the word, which hold the stored pixel because the host is
        // little-endian.
        std::memcpy(guest_pointer(address), &pc.stored, bpp);
        show(kVram, 512, pc.format);
        const std::vector<uint8_t> rgba = display_picture_rgba();
        EXPECT_EQ(at(rgba, 5, 7), pc.rgba);
        const uint32_t r = pc.rgba & 0xFF, b = (pc.rgba >> 16) & 0xFF;
        // Green and alpha stay in place while red and blue change sides: 0xFF223344 becomes
        // 0xFF443322.
        const uint32_t expected_bgrx = (pc.rgba & 0xFF00FF00) | r << 16 | b;
        EXPECT_EQ(at(bgrx(), 5, 7), expected_bgrx);
        EXPECT_EQ(at(rgba, 4, 7), 0xFF000000u);  // a stored zero is opaque black
    }
}

TEST_F(DisplayTest, RowWidthPlacesEveryRow) {
    // 480 leaves no gap between rows, 512 a gap of 32 pixels and 1024 one of 544, so a converter
    // that ignores the row width fails from row 1 on.
    for (uint32_t width : {480u, 512u, 1024u}) {
        SCOPED_TRACE(width);
        std::memset(guest_pointer(kVram), 0, kVideoMemory.size);
        for (int y = 0; y < kDisplayHeight; ++y) {
            // A white diagonal marks each row with its own column, so a shifted or repeated row is
            // noticed. The red pixel in column 479 marks the end of the visible row.
            write32(kVram + (y * width + (y % kDisplayWidth)) * 4, 0x00FFFFFF);
            write32(kVram + (y * width + 479) * 4, 0x000000FF);
        }
        show(kVram, width, PixelFormat::Rgba8888);
        const std::vector<uint8_t> picture = display_picture_rgba();
        for (int y = 0; y < kDisplayHeight; ++y) {
            if (y != 479) {
                ASSERT_EQ(at(picture, y % kDisplayWidth, y), 0xFFFFFFFFu) << y;
            }
            ASSERT_EQ(at(picture, 479, y), 0xFF0000FFu) << y;
            // The right neighbour of the diagonal was never written, so it must be a stored zero
            // shown as opaque black.
            ASSERT_EQ(at(picture, (y + 1) % 479, y), 0xFF000000u) << y;
        }
    }
}

TEST_F(DisplayTest, OnlyTheSecondOfTwoFrameBuffersIsShown) {
    // Red in the first buffer and blue in the second, so the colour of pixel (0, 0) tells which
    // one was converted.
    write16(kVram, 0x001F);
    write16(kVram + 0x100000, 0xF800);
    show(kVram, 512, PixelFormat::Rgb565);
    show(kVram + 0x100000, 512, PixelFormat::Rgb565);
    EXPECT_EQ(display_state().frames_shown, 2u);
    EXPECT_EQ(at(display_picture_rgba(), 0, 0), 0xFFFF0000u);
}

TEST_F(DisplayTest, SetFrameBufRecordsWithoutValidation) {
    // Row width 7 and format 9 are values no real picture would use; they must be stored unchanged
    // and still return 0.
    CpuContext c = call("sceDisplaySetFrameBuf", {0x12345678, 7, 9, 0});
    EXPECT_EQ(c.gpr[reg::v0], 0u);
    EXPECT_EQ(display_state().frame_buffer, 0x12345678u);
    EXPECT_EQ(display_state().buffer_width, 7u);
    EXPECT_EQ(display_state().pixel_format, 9u);
    EXPECT_EQ(display_state().frames_shown, 1u);
}

TEST_F(DisplayTest, SetModeRecords) {
    CpuContext c = call("sceDisplaySetMode", {1, 720, 480, 0});
    EXPECT_EQ(c.gpr[reg::v0], 0u);
    EXPECT_EQ(display_state().mode, 1u);
    EXPECT_EQ(display_state().width, 720u);
    EXPECT_EQ(display_state().height, 480u);
}

TEST_F(DisplayTest, UnknownPixelFormatShowsBlack) {
    // With memory full of white, a black picture can only come from the format check and not from
    // empty memory.
    std::memset(guest_pointer(kVram), 0xFF, 0x1000);
    // 4 is the first value past the last format, so it tests the exact limit.
    show(kVram, 512, static_cast<PixelFormat>(4));
    EXPECT_TRUE(all_zero(display_picture_rgba()));
    EXPECT_TRUE(all_zero(bgrx()));
}

// Nothing outside guest memory is read: what lies beyond a region shows as opaque black.
struct EdgeCase {
    const char* what;
    uint32_t frame_buffer;
    uint32_t buffer_width;
    PixelFormat format;
};

// The starts are chosen so that the readable part ends inside the picture: 0x0BFFFF00 leaves 0x100
// bytes, or 128 pixels of row 0 at two bytes each. In the wrapping case row 1 starts at
// 0x07FFFC00, 0x400 bytes below main memory, so its first 256 pixels are black and the other 224
// are readable.
constexpr EdgeCase kEdgeCases[] = {
    {"rows past the end of main memory", 0x0BFF0000, 512, PixelFormat::Rgba8888},
    {"a row that crosses the end of main memory", 0x0BFFFF00, 480, PixelFormat::Rgb565},
    {"the end of video memory", 0x041F8000, 512, PixelFormat::Rgba4444},
    {"past the scratchpad", 0x00013F00, 512, PixelFormat::Rgba5551},
    {"a row width that wraps the address space", 0x08000000, 0xFFFFFF00, PixelFormat::Rgba8888},
    {"an address in no region", 0x02000000, 512, PixelFormat::Rgba8888},
    {"a cached-alias address", 0x44000000, 512, PixelFormat::Rgb565},
};

TEST_F(DisplayTest, PixelsOutsideGuestMemoryAreBlack) {
    for (const EdgeCase& edge : kEdgeCases) {
        SCOPED_TRACE(edge.what);
        show(edge.frame_buffer, edge.buffer_width, edge.format);
        const uint32_t bpp = bytes_per_pixel(edge.format);
        // Works out the address with the same 64-bit sum, cut and mask as the converter, so the
        // two agree on where a wrapped row lands.
        const auto address_of = [&](int x, int y) {
            return static_cast<uint32_t>(uint64_t{edge.buffer_width} * y * bpp + uint64_t{bpp} * x +
                                         edge.frame_buffer) &
                   kAddressMask;
        };
        // Every readable pixel is set to white first, so a pixel is black only when skipped.
        for (int y = 0; y < kDisplayHeight; ++y) {
            for (int x = 0; x < kDisplayWidth; ++x) {
                const uint32_t address = address_of(x, y);
                if (guest_range_valid(address, bpp)) std::memset(guest_pointer(address), 0xFF, bpp);
            }
        }
        const std::vector<uint8_t> picture = display_picture_rgba();
        size_t white = 0, black = 0;
        for (int y = 0; y < kDisplayHeight; ++y) {
            for (int x = 0; x < kDisplayWidth; ++x) {
                const uint32_t expected =
                    guest_range_valid(address_of(x, y), bpp) ? 0xFFFFFFFF : 0xFF000000;
                ASSERT_EQ(at(picture, x, y), expected) << x << "," << y;
                (expected == 0xFFFFFFFF ? white : black)++;
            }
        }
        // This address lies in no region, so the case can have no white pixel; in the others, some
        // white proves that readable pixels were not skipped as well.
        if (edge.frame_buffer != 0x02000000) {
            EXPECT_GT(white, 0u);
        }
        // The alias maps onto video memory and the picture fits there whole, so it is the one case
        // with nothing to black out.
        if (edge.frame_buffer != 0x44000000) {
            EXPECT_GT(black, 0u);
        }
        // The cases leave white in the last and first megabyte of main memory, which SetUp does
        // not clear for later tests.
        std::memset(guest_pointer(kMainMemory.start + kMainMemory.size - 0x100000), 0, 0x100000);
        std::memset(guest_pointer(kMainMemory.start), 0, 0x100000);
    }
}

struct PackCase {
    PixelFormat format;
    uint32_t colour;
    uint32_t packed;
};

// 0x7F00FF00 packs to 0x03E0 because alpha 0x7F has its top bit clear, while 0x80 is the smallest
// alpha that sets bit 15.
constexpr PackCase kPackCases[] = {
    {PixelFormat::Rgb565, 0xFFFFFFFF, 0xFFFF},   {PixelFormat::Rgb565, 0x00FF0000, 0xF800},
    {PixelFormat::Rgb565, 0x000004FF, 0x003F},  // green 4 -> 1, red 255 -> 31
    {PixelFormat::Rgba5551, 0x80000000, 0x8000}, {PixelFormat::Rgba5551, 0x7F00FF00, 0x03E0},
    {PixelFormat::Rgba4444, 0xF0E0D0C0, 0xFEDC}, {PixelFormat::Rgba8888, 0x12345678, 0x12345678},
};

TEST_F(DisplayTest, PackingKeepsTheTopBits) {
    for (const PackCase& pc : kPackCases) {
        EXPECT_EQ(pack_colour(pc.format, pc.colour), pc.packed) << std::hex << pc.colour;
    }
}

TEST_F(DisplayTest, UnpackKeepsAlphaAndPackUndoesIt) {
    EXPECT_EQ(unpack_colour(PixelFormat::Rgba5551, 0x7FFF), 0x00FFFFFFu);
    EXPECT_EQ(unpack_colour(PixelFormat::Rgba5551, 0x8000), 0xFF000000u);
    EXPECT_EQ(unpack_colour(PixelFormat::Rgba4444, 0x5000), 0x55000000u);
    EXPECT_EQ(unpack_colour(PixelFormat::Rgb565, 0x0000), 0xFF000000u);
    // Runs through all 65536 values of each 16-bit format. It holds because the expansion keeps a
    // channel's value in its top bits: five-bit 1 becomes 8, and 8 >> 3 is 1 again. Rgba8888
    // passes through unchanged and is left out.
    for (PixelFormat format : {PixelFormat::Rgb565, PixelFormat::Rgba5551, PixelFormat::Rgba4444}) {
        for (uint32_t stored = 0; stored < 0x10000; ++stored) {
            ASSERT_EQ(pack_colour(format, unpack_colour(format, stored)), stored)
                << static_cast<int>(format) << " " << stored;
        }
    }
}

TEST_F(DisplayTest, FramePerSecIsInF0) {
    CpuContext c = call("sceDisplayGetFramePerSec");
    // Compares the bits, so even a difference in the last place of the float fails.
    EXPECT_EQ(std::bit_cast<uint32_t>(c.fpr[0]), 0x426FC29Fu);
}

// At namespace scope because the hook is a plain function pointer and cannot carry a capture;
// tests clear it before they install the recorder.
std::vector<std::pair<uint32_t, uint32_t>> written;
void record_written(uint32_t address, uint32_t size) {
    written.emplace_back(address, size);
}

TEST_F(DisplayTest, DmacCopiesAndNotifies) {
    written.clear();
    set_memory_written_hook(record_written);
    // The bytes run from 1 to 64, so none equals the zeroed video memory they are copied to.
    for (uint32_t i = 0; i < 64; ++i) write8(0x08800000 + i, static_cast<uint8_t>(i + 1));
    for (const char* name : {"sceDmacMemcpy", "sceDmacTryMemcpy"}) {
        CpuContext c = call(name, {kVram + 0x10, 0x08800000, 64, 0});
        EXPECT_EQ(c.gpr[reg::v0], 0u);
        EXPECT_EQ(std::memcmp(guest_pointer(kVram + 0x10), guest_pointer(0x08800000), 64), 0);
    }
    // The second name copies the same bytes again, so it is the count of two notices that shows it
    // copied too.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], std::make_pair(kVram + 0x10, 64u));
}

TEST_F(DisplayTest, DmacOfZeroBytesDoesNothing) {
    written.clear();
    set_memory_written_hook(record_written);
    write8(kVram, 7);
    // The source lies in no region; the call still succeeds because a size of 0 returns before the
    // checks.
    CpuContext c = call("sceDmacMemcpy", {kVram, 0x02000000, 0, 0});
    EXPECT_EQ(c.gpr[reg::v0], 0u);
    EXPECT_EQ(read8(kVram), 7);
    EXPECT_TRUE(written.empty());
}

TEST_F(DisplayTest, DmacOverlappingRangesCopyAsMemmove) {
    for (uint32_t i = 0; i < 16; ++i) write8(0x08800000 + i, static_cast<uint8_t>(i));
    // The destination starts 4 bytes into the source. A plain forward byte copy would repeat 0, 1,
    // 2, 3 three times instead of giving 0 to 11.
    call("sceDmacMemcpy", {0x08800004, 0x08800000, 12, 0});
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(read8(0x08800004 + i), i);
}

TEST_F(DisplayTest, DmacOutsideGuestMemoryIsTheGuestFault) {
    // This style starts the test program anew for each death check, so SetUp runs again in the
    // child and the fault ends only that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message names the first address that fails, not the start of the range: 16 of the 32
    // bytes fit before 0x0C000000.
    EXPECT_DEATH(call("sceDmacMemcpy", {0x0BFFFFF0, 0x08800000, 0x20, 0}),
                 "invalid guest address 0x0C000000");
    EXPECT_DEATH(call("sceDmacMemcpy", {0x08800000, 0x041FFFFF, 2, 0}),
                 "invalid guest address 0x04200000");
    // Start plus size does not fit in 32 bits here, so a check that let the sum wrap would accept
    // the range.
    EXPECT_DEATH(call("sceDmacMemcpy", {0x08800000, 0x08000000, 0xFFFFFFFF, 0}),
                 "invalid guest address 0x0C000000");
}

}  // namespace
}  // namespace psp
