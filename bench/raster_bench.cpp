// The software rasteriser on a full frame: 480 x 272 pixels covered four times by layers of
// textured, bilinear-filtered, alpha-blended, depth-tested triangles with perspective-correct
// texture coordinates (522,240 fragments), with a 32-bit and with an 8-bit paletted texture, on
// one thread and on two. Items are fragments.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/grid_scene.h"
#include "cpu/guest_memory.h"
#include "gpu/draw_state.h"
#include "gpu/rasteriser.h"

namespace {

using namespace bench;

// The 30 x 34 pixel cells tile the frame exactly, so each layer counts every pixel once.
constexpr int64_t kFragments = int64_t{480} * 272 * kLayers;

// A linear congruential step, wrapping at 32 bits. The low byte is dropped because its bits repeat
// soonest, which leaves 24 bits.
uint32_t next(uint32_t& seed) {
    seed = seed * 1103515245 + 12345;
    return seed >> 8;
}

// Format 3 gets four bytes per texel and any other format one, so another texel size needs its own
// branch here. The fixed seed gives every run the same texels.
void fill_texture(uint32_t format, std::vector<uint8_t>& palette) {
    uint32_t seed = 99;
    for (uint32_t i = 0; i < 128 * 128; ++i) {
        // next leaves the top byte clear, so the OR makes every texel's alpha exactly 0x80.
        if (format == 3)
            psp::write32(kTexture + i * 4, next(seed) | 0x80000000);
        else
            psp::write8(kTexture + i, static_cast<uint8_t>(next(seed)));
    }
    palette.resize(1024);
    for (uint8_t& b : palette) b = static_cast<uint8_t>(next(seed));
}

// The state keeps a bare pointer into palette, which must therefore be filled first, then neither
// resized nor destroyed while the state is in use.
psp::DrawState layer_state(uint32_t format, const std::vector<uint8_t>& palette) {
    psp::DrawState s = grid_state(format);
    s.swizzled = format != 3;
    s.palette_format = 3 | 0xFF00;  // 32-bit entries, mask 0xFF
    s.palette_data = palette.data();
    return s;
}

// Each layer is one begin_draw followed by 256 triangles, two for each of 16 x 8 cells.
void draw_frame(psp::SoftwareRasteriser& raster, const psp::DrawState& state) {
    for (int layer = 0; layer < kLayers; ++layer) {
        raster.begin_draw(state);
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                const psp::ScreenVertex a = grid_vertex(layer, column, row);
                const psp::ScreenVertex b = grid_vertex(layer, column + 1, row);
                const psp::ScreenVertex c = grid_vertex(layer, column, row + 1);
                const psp::ScreenVertex d = grid_vertex(layer, column + 1, row + 1);
                // The cell is split along its b-c diagonal. The first one has corners (0,0),
                // (30,0), (0,34) and (30,34).
                raster.triangle(a, b, c, c);
                raster.triangle(c, b, d, d);
            }
        }
    }
}

void raster_frame(benchmark::State& state) {
    if (!psp::reserve_guest_memory()) {
        state.SkipWithError("no guest memory");
        return;
    }
    const uint32_t format = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> palette;
    fill_texture(format, palette);
    const psp::DrawState s = layer_state(format, palette);
    psp::SoftwareRasteriser raster(static_cast<unsigned>(state.range(1)));
    for (auto _ : state) {
        draw_frame(raster, s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFragments);
}

}  // namespace

// Wall time is needed because the main thread's CPU time would leave out work done on a second
// thread.
BENCHMARK(raster_frame)
    ->ArgNames({"texture_format", "threads"})
    ->ArgsProduct({{3, 5}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
