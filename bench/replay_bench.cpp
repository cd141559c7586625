// replay_bench RECORDING...: the frame time of recorded display lists (--ge-record, or the
// golden scenes' recordings that the GPU golden test leaves in build/test/golden-output) drawn
// by the software rasteriser on one thread and by the GPU renderer at 1x and 4x, with the GPU
// renderer's draw calls and state changes per replay against the GE's primitives. Each replay
// starts from the recording's own video memory and ends with the write-back into it, as a list
// run does. Needs a display for the GPU renderer (xvfb-run gives one).

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/ge.h"
#include "gpu/ge_recorder.h"
#include "gpu/gl/gl_backend.h"
#include "gpu/rasteriser.h"

namespace {

constexpr int kReplays = 20;

struct Figures {
    double best_ms = 0;
    psp::GlStatistics counts;  // of one replay
};

// The fastest of kReplays replays into a fresh GE with `attach` choosing the renderer.
template <class Attach>
bool time_replays(const std::vector<uint8_t>& recording, Attach attach, Figures& figures,
                  std::string& error) {
    figures.best_ms = 1e9;
    for (int i = 0; i < kReplays; ++i) {
        psp::Ge ge;
        attach(ge);
        const auto start = std::chrono::steady_clock::now();
        if (!psp::replay_ge_recording(recording, ge, error)) return false;
        const auto end = std::chrono::steady_clock::now();
        figures.best_ms = std::min(
            figures.best_ms, std::chrono::duration<double, std::milli>(end - start).count());
    }
    return true;
}

bool report(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> recording((std::istreambuf_iterator<char>(file)), {});
    std::string error;
    Figures software;
    psp::SoftwareRasteriser raster(1);
    if (!time_replays(recording, [&](psp::Ge& ge) { ge.set_sink(&raster); }, software, error)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    std::printf("%s: software %.2f ms", path.filename().c_str(), software.best_ms);
    for (const int scale : {1, 4}) {
        psp::GlBackend gl;
        if (!gl.create(nullptr, scale, true, error)) {
            std::printf(", GPU renderer unavailable (%s)\n", error.c_str());
            return true;
        }
        Figures gpu;
        psp::GlStatistics before;
        const auto attach = [&](psp::Ge& ge) {
            before = gl.statistics();
            ge.attach_backend(&gl);
        };
        if (!time_replays(recording, attach, gpu, error)) return false;
        const psp::GlStatistics& after = gl.statistics();
        std::printf(", GPU %dx %.2f ms", scale, gpu.best_ms);
        if (scale == 1) {
            std::printf(" (%" PRIu64 " draw calls, %" PRIu64 " state changes, %" PRIu64
                        " vertices handed over)",
                        after.draw_calls - before.draw_calls,
                        after.state_changes - before.state_changes,
                        after.primitives - before.primitives);
        }
    }
    std::printf("\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: replay_bench RECORDING...\n");
        return 2;
    }
    if (!psp::reserve_guest_memory() || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "no guest memory or no video\n");
        return 1;
    }
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = report(argv[i]) && ok;
    return ok ? 0 : 1;
}
