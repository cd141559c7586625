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

#include "cpu/guest_memory.h"
#include "gpu/gl/gl_backend.h"

namespace {

constexpr uint32_t kFrame = 0x04000000;
constexpr uint32_t kDepth = 0x04110000;
constexpr uint32_t kTexture = 0x08800000;
constexpr int kLayers = 4, kColumns = 16, kRows = 8;

psp::DrawState layer_state(int layer) {
    psp::DrawState s;
    s.frame_buffer_address = kFrame;
    s.frame_buffer_width = 512;
    s.frame_buffer_format = 3;
    s.depth_buffer_address = kDepth;
    s.depth_buffer_width = 512;
    s.scissor_x2 = 479;
    s.scissor_y2 = 271;
    s.texture_enable = true;
    s.texture_address = kTexture;
    s.texture_buffer_width = 128;
    s.texture_width = s.texture_height = 128;
    s.texture_format = 3;
    s.linear_magnification = true;
    s.use_texture_alpha = true;
    s.blend_enable = true;
    s.blend_source = 2;
    s.blend_destination = 3;
    s.depth_test_enable = true;
    s.depth_function = 7;
    s.fog_colour = uint32_t(layer) * 0x102030;  // one state change a layer
    return s;
}

psp::ScreenVertex grid_vertex(int layer, int column, int row) {
    psp::ScreenVertex v;
    v.x = static_cast<float>(column * 480 / kColumns);
    v.y = static_cast<float>(row * 272 / kRows);
    v.z = static_cast<float>(10000 + layer * 10000);
    v.q = 1 / (1 + v.x / 480);
    v.u = v.x * 0.6f + static_cast<float>(layer * 17);
    v.v = v.y * 0.6f;
    v.r = static_cast<float>(255 - column * 8);
    v.g = static_cast<float>(128 + row * 8);
    v.b = static_cast<float>(64 * layer);
    v.a = 160;
    return v;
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
