// Golden pictures of the software rasteriser. Each guest program (guest/tests/golden_*.c) draws
// one small picture through a display list; the test records the run with the display-list
// recorder, replays the recording into a fresh GE whose rasteriser runs on several threads (the
// live run used one) and compares the buffers with the reviewed baseline gpu/golden/NAME.png.
// TESSARA_UPDATE_GOLDEN=1 rewrites the baselines.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/display.h"
#include "gpu/ge.h"
#include "gpu/ge_recorder.h"
#include "gpu/golden_picture.h"
#include "gpu/golden_recording.h"
#include "gpu/rasteriser.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFrameBuffer = 0x04000000;
constexpr uint32_t kDepthBuffer = 0x04010000;
constexpr int kSize = 128;

// What a panel of the picture shows: the colour (opaque), the stencil (the colour's alpha
// byte) as grey, or the high byte of the 16-bit depth as grey.
enum class Show { Colour, Stencil, Depth };

struct Panel {
    Show show = Show::Colour;
    PixelFormat format = PixelFormat::Rgba8888;
    uint32_t address = kFrameBuffer;  // of the frame buffer shown
};

struct Golden {
    const char* name;
    std::vector<Panel> panels;  // side by side, each kSize x kSize
};

void PrintTo(const Golden& g, std::ostream* os) {
    *os << g.name;
}

// The panels of the picture from what guest memory holds now.
test::Picture picture_of(const Golden& g) {
    test::Picture p;
    p.width = kSize * static_cast<int>(g.panels.size());
    p.height = kSize;
    p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
    for (size_t n = 0; n < g.panels.size(); ++n) {
        const Panel& panel = g.panels[n];
        const uint32_t bpp = bytes_per_pixel(panel.format);
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const uint32_t pixel = static_cast<uint32_t>(y * kSize + x);
                uint32_t out = 0;
                if (panel.show == Show::Depth) {
                    const uint32_t grey = read16(kDepthBuffer + pixel * 2) >> 8;
                    out = grey * 0x010101;
                } else {
                    const uint32_t stored = bpp == 4 ? read32(panel.address + pixel * 4)
                                                     : read16(panel.address + pixel * 2);
                    const uint32_t colour = unpack_colour(panel.format, stored);
                    out =
                        panel.show == Show::Colour ? colour & 0xFFFFFF : (colour >> 24) * 0x010101;
                }
                out |= 0xFF000000;
                const size_t at = (static_cast<size_t>(y) * p.width + n * kSize + x) * 4;
                std::memcpy(&p.rgba[at], &out, 4);
            }
        }
    }
    return p;
}

class GoldenPicture : public testing::TestWithParam<Golden> {
  protected:
    void SetUp() override { ASSERT_TRUE(reserve_guest_memory()); }
    void TearDown() override { fs::remove(recording); }

    fs::path recording = fs::path(testing::TempDir()) / (std::string("golden_") + GetParam().name +
                                                         "_" + std::to_string(::getpid()) + ".rec");
};

TEST_P(GoldenPicture, ReplayMatchesTheBaseline) {
    const Golden& g = GetParam();
    ASSERT_EQ(test::record_golden_program(g.name, recording), "");
    const test::Picture live = picture_of(g);

    Ge ge;
    SoftwareRasteriser raster(3);
    ge.set_sink(&raster);
    std::string error;
    ASSERT_TRUE(replay_ge_recording_file(recording, ge, error)) << error;
    const test::Picture replayed = picture_of(g);
    EXPECT_TRUE(replayed.rgba == live.rgba) << "the replay draws another picture than the run";

    const std::string mismatch = test::compare_with_baseline(
        replayed, fs::path(TESSARA_GOLDEN_DIR) / (std::string(g.name) + ".png"),
        TESSARA_GOLDEN_OUTPUT_DIR);
    EXPECT_EQ(mismatch, "");
}

const Panel kColour{};
const Panel kStencil{Show::Stencil};
const Panel kDepth{Show::Depth};

// The formats program's four buffers, colours first, then stencils.
std::vector<Panel> format_panels() {
    std::vector<Panel> panels;
    for (const Show show : {Show::Colour, Show::Stencil}) {
        for (uint32_t f = 0; f < 4; ++f)
            panels.push_back({show, static_cast<PixelFormat>(f), 0x04040000 + f * 0x10000});
    }
    return panels;
}

INSTANTIATE_TEST_SUITE_P(
    Gpu, GoldenPicture,
    testing::Values(Golden{"blend", {kColour}}, Golden{"textures", {kColour}},
                    Golden{"filtering", {kColour}}, Golden{"fog", {kColour}},
                    Golden{"depth", {kColour, kStencil, kDepth}}, Golden{"clipping", {kColour}},
                    Golden{"dither_logic", {Panel{Show::Colour, PixelFormat::Rgb565}}},
                    Golden{"formats", format_panels()}),
    [](const testing::TestParamInfo<Golden>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace psp
