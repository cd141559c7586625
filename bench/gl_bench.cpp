// The GPU renderer on a full frame as a list hands it over: four layers of textured,
// bilinear-filtered, alpha-blended, depth-tested triangles (1,024 triangles in 32 GE draws, one
// state change a layer), then the end of the list's write-back into video memory, at 1x to 4x.
// Counters: the renderer's draw calls and state changes per frame against the GE's draws and
// triangles. Needs a display (xvfb-run gives one; Mesa's llvmpipe draws without a GPU).

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/grid_scene.h"
#include "cpu/guest_memory.h"
#include "gpu/gl/gl_backend.h"

namespace {

using namespace bench;

psp::DrawState layer_state(int layer) {
    psp::DrawState s = grid_state(3);
    s.fog_colour = uint32_t(layer) * 0x102030;  // one state change a layer
    return s;
}

void gl_frame(benchmark::State& state) {
    if (!psp::reserve_guest_memory() || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("no guest memory or no video");
        return;
    }
    for (uint32_t i = 0; i < 128 * 128; ++i)
        psp::write32(kTexture + i * 4, i * 2654435761u | 0x80000000);
    psp::GlBackend gl;
    std::string error;
    if (!gl.create(nullptr, static_cast<int>(state.range(0)), true, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<psp::ScreenVertex> row_vertices;
    uint64_t ge_draws = 0;
    for (auto _ : state) {
        gl.begin_list();
        for (int layer = 0; layer < kLayers; ++layer) {
            const psp::DrawState s = layer_state(layer);
            for (int row = 0; row < kRows; ++row) {
                row_vertices.clear();
                for (int column = 0; column < kColumns; ++column) {
                    const psp::ScreenVertex a = grid_vertex(layer, column, row);
                    const psp::ScreenVertex b = grid_vertex(layer, column + 1, row);
                    const psp::ScreenVertex c = grid_vertex(layer, column, row + 1);
                    const psp::ScreenVertex d = grid_vertex(layer, column + 1, row + 1);
                    row_vertices.insert(row_vertices.end(), {a, b, c, c, b, d});
                }
                gl.draw_triangles(s, row_vertices.data(), uint32_t(row_vertices.size()));
                ++ge_draws;
            }
        }
        gl.flush();
        gl.sync_vram();
    }
    const auto frames = static_cast<double>(state.iterations());
    state.counters["draw_calls"] = double(gl.statistics().draw_calls) / frames;
    state.counters["state_changes"] = double(gl.statistics().state_changes) / frames;
    state.counters["ge_draws"] = double(ge_draws) / frames;
    state.counters["triangles"] = double(gl.statistics().primitives) / 3 / frames;
}

}  // namespace

BENCHMARK(gl_frame)->ArgName("scale")->DenseRange(1, 4)->UseRealTime()->Unit(
    benchmark::kMillisecond);

BENCHMARK_MAIN();
