// Frame pacing of a real, windowed run: boots a disc (the demo by default), runs 600 frames in
// its window and reports the mean frame period and how late the frames started against an
// ideal 59.94 Hz clock. Run it on an idle machine with a display (Xvfb will do).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/frame_loop.h"
#include "app/window.h"
#include "disc/boot.h"
#include "disc/session.h"
#include "input/bindings.h"

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const std::string disc = argc > 1 ? argv[1] : TESSARA_BENCH_DEMO_DISC;
    const uint64_t frames = argc > 2 ? std::stoull(argv[2]) : 600;

    psp::Session session;
    std::string error;
    if (!psp::boot(session, disc, false, error, psp::kDefaultModulePath, {})) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<psp::GameWindow> window = psp::create_game_window(2, false, error);
    if (!window) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    psp::show_game_window(*window);

    std::vector<Clock::time_point> starts, finishes;
    starts.reserve(frames);
    finishes.reserve(frames);
    psp::FrameLoopHooks hooks;
    hooks.run_slice = [&] { return session.kernel.run_slice(psp::kSliceMicros); };
    hooks.frame_started = [&] { starts.push_back(Clock::now()); };
    hooks.frame_finished = [&] { finishes.push_back(Clock::now()); };
    psp::FrameLoopConfig config;
    config.stop_after = frames;
    psp::Settings settings;
    psp::run_frame_loop(*window, settings, psp::default_bindings(), config, hooks);
    if (starts.size() < 2) return 1;

    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    // The first passes map the window and make the renderer; the steady pace starts after them.
    const size_t first = std::min<size_t>(10, starts.size() - 2);
    const double mean = seconds(starts.back() - starts[first]) / (starts.size() - 1 - first);
    double longest = 0, slice_total = 0, slice_longest = 0;
    size_t late = 0, longest_at = 0;
    for (size_t k = first + 1; k < starts.size(); ++k) {
        const double period = seconds(starts[k] - starts[k - 1]);
        if (period > longest) {
            longest = period;
            longest_at = k;
        }
        late += period > psp::kFramePeriod + 0.002;
    }
    for (size_t k = 0; k < finishes.size(); ++k) {
        const double slice = seconds(finishes[k] - starts[k]);
        slice_total += slice;
        slice_longest = std::max(slice_longest, slice);
    }
    std::printf("frames %zu\nmean period %.4f ms (ideal %.4f ms, off by %.4f%%)\n", starts.size(),
                mean * 1e3, psp::kFramePeriod * 1e3,
                std::fabs(mean - psp::kFramePeriod) / psp::kFramePeriod * 100);
    std::printf("%zu periods more than 2 ms longer than ideal; longest %.3f ms (frame %zu)\n", late,
                longest * 1e3, longest_at);
    std::printf("guest slice: mean %.3f ms, longest %.3f ms\n", slice_total / finishes.size() * 1e3,
                slice_longest * 1e3);
    return 0;
}
