/*
 * Drives the kernel one slice at a time with nothing presented, and reports why the run ended and
 * at which vblank.
 */
#include "app/headless_loop.h"

#include <cstdio>

namespace psp {

LoopOutcome run_headless(hle::Kernel& kernel, uint64_t start_vblank, uint64_t stop_after) {
    LoopOutcome outcome;
    outcome.vblank_count = start_vblank;
    for (;;) {
        const hle::SliceResult result = kernel.run_slice(kSliceMicros);
        if (result == hle::SliceResult::Stopped) {
            outcome.end = LoopEnd::Stopped;
            return outcome;
        }
        if (result == hle::SliceResult::AllWaiting) {
            std::fprintf(stderr, "the game stopped: every thread waits forever\n%s",
                         kernel.thread_dump().c_str());
            outcome.end = LoopEnd::AllWaiting;
            return outcome;
        }
        // A slice that ends the run is not counted. From 100 with `stop_after` 105, five slices
        // run; the limit is tested after a slice, so at least one is run.
        ++outcome.vblank_count;
        if (stop_after != 0 && outcome.vblank_count >= stop_after) {
            outcome.end = LoopEnd::FrameLimit;
            return outcome;
        }
    }
}

}  // namespace psp
