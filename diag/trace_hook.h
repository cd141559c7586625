#pragma once
// The system-call trace hook that the boot installs in the gate: it records every call in the
// history and, with --trace, prints it.

#include <cstdint>

#include "cpu/hle.h"
#include "diag/call_history.h"

namespace psp {

// What the kernel knows at the moment of a call.
struct TraceState {
    uint32_t thread_id = 0;         // 0 outside a guest thread
    const char* thread_name = "-";  // needs to live only for the call
    uint64_t now_us = 0;            // guest time
};
// A plain function: the hook runs before every system call, where one more indirection shows.
using TraceStateSource = TraceState (*)();

// Without a source every call counts as made outside a thread at guest time 0.
TraceHook make_trace_hook(bool print, TraceStateSource source,
                          CallHistory& history = call_history());

}  // namespace psp
