// The software picture of one frame: display_picture_bgrx over a full 480x272 frame buffer in
// each pixel format.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/display.h"

namespace {

constexpr uint32_t kFrameBuffer = 0x04000000;

// Fills 272 lines of 512 four-byte pixels, 557,056 bytes, from a fixed seed, so each run converts
// the same contents.
void fill_frame_buffer() {
    uint32_t seed = 12345;
    for (uint32_t offset = 0; offset < 512 * 272 * 4; offset += 4) {
        seed = seed * 1103515245 + 12345;
        psp::write32(kFrameBuffer + offset, seed);
    }
}

void picture_bgrx(benchmark::State& state) {
    if (!psp::reserve_guest_memory()) {
        state.SkipWithError("no guest memory");
        return;
    }
    fill_frame_buffer();
    psp::DisplayState& display = psp::display_state();
    display.frame_buffer = kFrameBuffer;
    display.buffer_width = 512;
    display.pixel_format = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> picture(psp::kPictureBytes);
    for (auto _ : state) {
        psp::display_picture_bgrx(
            std::span<uint8_t, psp::kPictureBytes>(picture.data(), psp::kPictureBytes));
        // These two calls keep the compiler from dropping the conversion as work whose result is
        // unused.
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
    }
    // Counts the bytes of the finished picture, not those of the frame buffer, so the rates of the
    // formats compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(psp::kPictureBytes));
}

}  // namespace

// DenseRange includes both ends, so formats 0, 1, 2 and 3 each get a run.
BENCHMARK(picture_bgrx)->ArgName("format")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
