#pragma once
// The guest run without a game window: one vertical-blank slice per frame, as fast as it goes.

#include <cstdint>

#include "app/frame_loop.h"
#include "kernel/kernel.h"

namespace psp {

// Runs slices until the game stops, the vblank count (counted from `start_vblank`) reaches
// `stop_after` (0 = never), or every thread waits forever; the last prints the thread dump to
// standard error.
LoopOutcome run_headless(hle::Kernel& kernel, uint64_t start_vblank, uint64_t stop_after);

}  // namespace psp
