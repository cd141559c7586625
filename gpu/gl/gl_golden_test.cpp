// The golden scenes drawn by the GPU renderer. Each golden guest program (guest/tests/golden_*.c)
// runs once under the software rasteriser with the display-list recorder attached; its buffers
// are the reference (the software golden test holds them to the reviewed baselines). The
// recording is then replayed into a fresh GE with the GPU renderer attached, at 1x and at 2x, and
// the buffers it wrote back into video memory are compared with the reference.
//
// Colour is compared inside flat or gently shaded areas of the reference (a 3x3 neighbourhood
// spanning at most 16 steps a channel), and a pixel agrees when it lies within the colour range
// of that neighbourhood, give or take the tolerance: an edge may sit a pixel away, and at 2x a
// written-back pixel averages four device pixels. The tolerance is 3 steps a channel at 1x,
// where the two interpolate and round differently, and 6 at 2x; 16-bit buffers add one step of
// their format (the renderer blends over its own 8-bit copy of the buffer, the software
// rasteriser over what the format kept). Stencil (the alpha bits) must be equal inside areas of
// one stencil. Depth is not compared: the renderer keeps it in its own buffers and never writes
// it back to video memory. What the renderer cannot draw alike is listed with the scenes.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/display.h"
#include "gpu/ge.h"
#include "gpu/ge_recorder.h"
#include "gpu/gl/gl_backend.h"
#include "gpu/golden_picture.h"
#include "gpu/golden_recording.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFrameBuffer = 0x04000000;
constexpr int kSize = 128;  // the golden programs draw 128x128 buffers of 128-pixel rows

// A part of a buffer the renderer cannot draw as the software rasteriser does.
struct Exclusion {
    int x1, y1, x2, y2;  // x2, y2 exclusive
    int scale = 0;       // 0: at every scale
};

struct Buffer {
    PixelFormat format = PixelFormat::Rgba8888;
    uint32_t address = kFrameBuffer;
    bool stencil = false;  // the program's picture shows this buffer's stencil too
    std::vector<Exclusion> excluded = {};
};

bool excluded(const Buffer& b, int scale, int x, int y) {
    return std::any_of(b.excluded.begin(), b.excluded.end(), [&](const Exclusion& e) {
        return (e.scale == 0 || e.scale == scale) && x >= e.x1 && x < e.x2 && y >= e.y1 &&
               y < e.y2;
    });
}

// A 16x16 cell of the blend scene.
Exclusion blend_cell(int column, int row) {
    return {column * 16, row * 16, column * 16 + 16, row * 16 + 16};
}

struct Golden {
    const char* name;
    std::vector<Buffer> buffers;
};

void PrintTo(const Golden& g, std::ostream* os) {
    *os << g.name;
}

// The golden programs' buffers, and what of them the renderer cannot draw alike.
std::vector<Golden> goldens() {
    std::vector<Buffer> formats;
    for (uint32_t f = 0; f < 4; ++f)
        formats.push_back({static_cast<PixelFormat>(f), 0x04040000 + f * 0x10000, true});
    // Blending: OpenGL clamps blend factors to 0-1 and reads no destination alpha in the shader,
    // so the doubled factors are drawn as the plain ones (source factor 6, 8 and 9, destination
    // factor 6, 8 and 9); it has no absolute-difference equation (drawn as a subtraction) and one
    // constant colour, so fixed colours A and B together both blend with A.
    const Buffer blend{PixelFormat::Rgba8888, kFrameBuffer, false,
                       {blend_cell(6, 0), blend_cell(0, 1), blend_cell(1, 1), blend_cell(1, 2),
                        blend_cell(3, 2), blend_cell(4, 2), blend_cell(5, 3), blend_cell(1, 4)}};
    // Fog: on the far floor (rows 72-83) a checker square is a pixel or two high; at 2x the
    // renderer samples texels between the 1x picture's pixel centres, which it never shows.
    const Buffer fog{PixelFormat::Rgba8888, kFrameBuffer, false, {{0, 72, kSize, 84, 2}}};
    const Buffer depth{PixelFormat::Rgba8888, kFrameBuffer, true};
    return {{"blend", {blend}},
            {"textures", {Buffer{}}},
            {"filtering", {Buffer{}}},
            {"fog", {fog}},
            {"depth", {depth}},
            {"clipping", {Buffer{}}},
            {"dither_logic", {Buffer{PixelFormat::Rgb565}}},
            {"formats", formats}};
}

uint32_t stored(const std::vector<uint8_t>& memory, const Buffer& b, int x, int y) {
    const uint32_t bpp = bytes_per_pixel(b.format);
    uint32_t value = 0;
    std::memcpy(&value, memory.data() + (b.address - kVideoMemory.start) +
                            (size_t(y) * kSize + size_t(x)) * bpp,
                bpp);
    return value;
}

// The colour channels (mask 0xFFFFFF) or the stencil (0xFF000000) of nine stored pixels, each
// as the lowest and highest value among them.
struct Range {
    int low[4] = {255, 255, 255, 255}, high[4] = {0, 0, 0, 0};

    Range(PixelFormat format, uint32_t mask, const uint32_t (&pixels)[9]) {
        for (const uint32_t p : pixels) {
            const uint32_t c = unpack_colour(format, p) & mask;
            for (int i = 0; i < 4; ++i) {
                low[i] = std::min(low[i], int(c >> (8 * i) & 0xFF));
                high[i] = std::max(high[i], int(c >> (8 * i) & 0xFF));
            }
        }
    }
    int spread() const {
        int worst = 0;
        for (int i = 0; i < 4; ++i) worst = std::max(worst, high[i] - low[i]);
        return worst;
    }
    // How far `c` (unpacked and masked) lies outside, in the channel furthest out.
    int outside(uint32_t c) const {
        int worst = 0;
        for (int i = 0; i < 4; ++i) {
            const int v = int(c >> (8 * i) & 0xFF);
            worst = std::max({worst, low[i] - v, v - high[i]});
        }
        return worst;
    }
};

struct Comparison {
    int worst = 0;
    size_t compared = 0, differing = 0;
    int first_x = -1, first_y = -1;
};

// Pixels inside areas of the reference, where the 3x3 neighbourhood spans at most `flat` steps.
Comparison compare(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& gpu,
                   const Buffer& b, int scale, uint32_t mask, int flat, int tolerance) {
    Comparison c;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            uint32_t around[9];
            for (int n = 0; n < 9; ++n) {
                around[n] = stored(reference, b, std::clamp(x + n % 3 - 1, 0, kSize - 1),
                                   std::clamp(y + n / 3 - 1, 0, kSize - 1));
            }
            const Range range(b.format, mask, around);
            if (range.spread() > flat || excluded(b, scale, x, y)) continue;
            ++c.compared;
            // An edge may sit a pixel away, or be averaged at 2x: any colour within the range of
            // the reference's 3x3 neighbourhood agrees.
            const int d = range.outside(unpack_colour(b.format, stored(gpu, b, x, y)) & mask);
            c.worst = std::max(c.worst, d);
            if (d > tolerance && c.differing++ == 0) {
                c.first_x = x;
                c.first_y = y;
            }
        }
    }
    return c;
}

int colour_tolerance(int scale, PixelFormat format) {
    const int step = format == PixelFormat::Rgba8888 ? 0 : format == PixelFormat::Rgba4444 ? 17 : 9;
    return (scale == 1 ? 3 : 6) + step;
}

// A buffer's colours (opaque) and, for the scenes that show it, its stencil as grey beside them.
test::Picture picture_of(const std::vector<uint8_t>& memory, const Buffer& b) {
    test::Picture p;
    p.width = kSize * (b.stencil ? 2 : 1);
    p.height = kSize;
    p.rgba.resize(size_t(p.width) * p.height * 4);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const uint32_t colour = unpack_colour(b.format, stored(memory, b, x, y));
            const uint32_t shown[2] = {colour | 0xFF000000, (colour >> 24) * 0x010101 | 0xFF000000};
            for (int panel = 0; panel < (b.stencil ? 2 : 1); ++panel)
                std::memcpy(&p.rgba[(size_t(y) * p.width + panel * kSize + x) * 4], &shown[panel], 4);
        }
    }
    return p;
}

// Both pictures of a buffer that differ, for a look at what went wrong.
void write_pictures(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& gpu,
                    const std::string& name, const Buffer& b, int scale) {
    const fs::path folder = TESSARA_GOLDEN_OUTPUT_DIR;
    fs::create_directories(folder);
    const std::string stem = "gl_" + name + "_" + std::to_string(b.address - kFrameBuffer);
    test::write_png(folder / (stem + "_software.png"), picture_of(reference, b));
    test::write_png(folder / (stem + "_gl_" + std::to_string(scale) + "x.png"), picture_of(gpu, b));
}

std::vector<uint8_t> video_memory() {
    const uint8_t* p = guest_pointer(kVideoMemory.start);
    return {p, p + kVideoMemory.size};
}

class GlGoldenScene : public testing::TestWithParam<Golden> {
  protected:
    // SDL's video stays up for the whole program: stopping it unloads the OpenGL driver, whose
    // last allocations would then look leaked.
    static void SetUpTestSuite() {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        fs::create_directories(recording.parent_path());
    }

    // Kept for replay_bench, which times the scenes on both renderers.
    fs::path recording =
        fs::path(TESSARA_GOLDEN_OUTPUT_DIR) / (std::string("gl_") + GetParam().name + ".rec");
};

TEST_P(GlGoldenScene, GpuReplayMatchesTheSoftwarePicture) {
    const Golden& g = GetParam();
    ASSERT_EQ(test::record_golden_program(g.name, recording), "");
    const std::vector<uint8_t> reference = video_memory();

    for (const int scale : {1, 2}) {
        std::memset(guest_pointer(kVideoMemory.start), 0, kVideoMemory.size);
        GlBackend gl;
        std::string error;
        ASSERT_TRUE(gl.create(nullptr, scale, true, error)) << error;
        Ge ge;
        ge.attach_backend(&gl);
        ASSERT_TRUE(replay_ge_recording_file(recording, ge, error)) << error;
        gl.sync_vram();
        const std::vector<uint8_t> gpu = video_memory();
        for (const Buffer& b : g.buffers) {
            const Comparison colour =
                compare(reference, gpu, b, scale, 0xFFFFFF, 16, colour_tolerance(scale, b.format));
            EXPECT_EQ(colour.differing, 0u)
                << g.name << " colour of the buffer at 0x" << std::hex << b.address << std::dec
                << " at " << scale << "x: worst " << colour.worst << ", first at " << colour.first_x
                << "," << colour.first_y << " of " << colour.compared << " compared";
            Comparison stencil;
            if (b.stencil) stencil = compare(reference, gpu, b, scale, 0xFF000000, 0, 0);
            EXPECT_EQ(stencil.differing, 0u)
                << g.name << " stencil of the buffer at 0x" << std::hex << b.address << std::dec
                << " at " << scale << "x: worst " << stencil.worst << ", first at "
                << stencil.first_x << "," << stencil.first_y << " of " << stencil.compared
                << " compared";
            if (colour.differing + stencil.differing > 0) write_pictures(reference, gpu, g.name, b, scale);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gpu, GlGoldenScene, testing::ValuesIn(goldens()),
                         [](const testing::TestParamInfo<Golden>& test) {
                             return std::string(test.param.name);
                         });

// Every golden baseline but the demo program's screenshot comes from a program listed above.
TEST(GlGoldenScenes, CoverEveryGoldenProgram) {
    std::set<std::string> listed;
    for (const Golden& g : goldens()) listed.insert(g.name);
    for (const fs::directory_entry& e : fs::directory_iterator(TESSARA_GOLDEN_DIR)) {
        const std::string name = e.path().stem().string();
        if (e.path().extension() == ".png" && name != "demo") {
            EXPECT_TRUE(listed.count(name)) << "golden scene " << name << " is not drawn by the GPU";
        }
    }
}

}  // namespace
}  // namespace psp
