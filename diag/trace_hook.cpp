/*
 * Builds the callback that runs for a system call: it asks the source for the thread and guest
 * time, records the call, publishes the caller's pc and ra for the watchdog, and prints a line if
 * asked to.
 */
#include "diag/trace_hook.h"

#include <cinttypes>
#include <cstdio>

#include "diag/watchdog.h"

namespace psp {

TraceHook make_trace_hook(bool print, TraceStateSource source, CallHistory& history) {
    // The hook keeps a reference to the history, so the history must outlive it.
    return [print, source, &history](CpuContext& context, uint32_t, const char* name,
                                     bool implemented) {
        const TraceState state = source ? source() : TraceState{};
        const auto& r = context.gpr;
        history.record(
            CallRecord{name, state.thread_id, r[reg::a0], r[reg::a1], r[reg::ra], state.now_us});
        publish_guest_position({state.thread_id, context.pc, r[reg::ra]});
        if (print) {
            std::printf("[%10.3f ms] %-10s %s%s(0x%" PRIX32 ", 0x%" PRIX32 ", 0x%" PRIX32
                        ", 0x%" PRIX32 ")\n",
                        static_cast<double>(state.now_us) / 1000.0,
                        state.thread_name ? state.thread_name : "-",
                        implemented ? "" : "UNIMPLEMENTED ", name, r[reg::a0], r[reg::a1],
                        r[reg::a2], r[reg::a3]);
        }
    };
}

}  // namespace psp
