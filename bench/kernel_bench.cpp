// Kernel speed: a guest thread switch through the scheduler (two threads taking turns with
// sceKernelDelayThread(0)) and the round trip of a trivial HLE call from guest code (stub, gate,
// handler, post-call step and back), with and without the boot's trace hook.
//
//   kernel_bench [millions of iterations, default 4]

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cpu/hle.h"
#include "diag/trace_hook.h"
#include "kernel/kernel.h"
#include "kernel/test_code.h"

namespace {

using psp::hle::Kernel;
using psp::hle::test_code::Assembler;
namespace as = psp::test_asm;

constexpr uint32_t kCounters = 0x09000000;

// A thread body that counts its turns at `counter` and calls `stub` each turn, forever or until
// s1 runs down to zero.
uint32_t emit_loop(Assembler& code, uint32_t stub, uint32_t counter, bool counted) {
    const uint32_t entry = code.begin_function();
    code.load_immediate(as::s2, counter);
    code.load_immediate(as::s1, 0);
    code.emit(as::lw(as::s1, 4, as::s2));  // the number of turns, when counted
    const uint32_t loop = code.here();
    code.emit(as::lw(as::t0, 0, as::s2));
    code.emit(as::addiu(as::t0, as::t0, 1));
    code.emit(as::sw(as::t0, 0, as::s2));
    code.emit(as::move(as::a0, as::zero));
    code.emit(as::jal(stub));
    code.emit(as::nop);
    if (counted) {
        code.emit(as::addiu(as::s1, as::s1, -1));
        const int32_t back = static_cast<int32_t>(loop - (code.here() + 4)) / 4;
        code.emit(as::bne(as::s1, as::zero, back));
        code.emit(as::nop);
        code.end_function(0);
    } else {
        code.jump(loop);
    }
    return entry;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void install_post_call(bool with_trace) {
    psp::TraceHook trace;
    if (with_trace) {
        trace = psp::make_trace_hook(false, [] {
            Kernel& k = psp::hle::kernel();
            const psp::hle::Thread* t = k.current_thread();
            return psp::TraceState{t ? t->id : 0, t ? t->name.c_str() : "-", k.now()};
        });
    }
    psp::install_hooks(std::move(trace), [](psp::CpuContext&) { psp::hle::kernel().after_system_call(); });
}

double switch_ns(uint64_t switches) {
    Kernel kernel;
    Assembler code;
    const uint32_t delay = code.stub("sceKernelDelayThread");
    const uint32_t first = emit_loop(code, delay, kCounters, false);
    const uint32_t second = emit_loop(code, delay, kCounters + 16, false);
    if (!code.load()) return -1;
    psp::write32(kCounters, 0);
    psp::write32(kCounters + 16, 0);
    for (uint32_t entry : {first, second}) {
        psp::hle::Thread* t = kernel.create_thread("turns", entry, 0x20, 0x1000, 0, 0);
        kernel.start_thread(*t, 0, 0);
    }
    kernel.run_slice(1000);  // warm up
    const uint64_t before = uint64_t{psp::read32(kCounters)} + psp::read32(kCounters + 16);
    const auto start = std::chrono::steady_clock::now();
    // Each turn is one delay call, one switch to the scheduler and one into the other thread,
    // and one microsecond of guest time.
    kernel.run_slice(switches);
    const double seconds = seconds_since(start);
    const uint64_t turns = uint64_t{psp::read32(kCounters)} + psp::read32(kCounters + 16) - before;
    return seconds * 1e9 / static_cast<double>(turns);
}

double round_trip_ns(uint32_t calls, bool with_trace) {
    Kernel kernel;
    Assembler code;
    const uint32_t stub = code.stub("sceKernelGetSystemTimeLow");
    const uint32_t entry = emit_loop(code, stub, kCounters, true);
    if (!code.load()) return -1;
    install_post_call(with_trace);
    psp::write32(kCounters, 0);
    psp::write32(kCounters + 4, calls);
    psp::hle::Thread* t = kernel.create_thread("caller", entry, 0x20, 0x1000, 0, 0);
    kernel.start_thread(*t, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    kernel.run_slice(1);  // the thread keeps the processor until it returns
    const double seconds = seconds_since(start);
    if (psp::read32(kCounters) != calls) std::fprintf(stderr, "calls made: %u\n", psp::read32(kCounters));
    return seconds * 1e9 / calls;
}

}  // namespace

int main(int argc, char** argv) {
    const double millions = argc > 1 ? std::atof(argv[1]) : 4;
    const auto iterations = static_cast<uint32_t>(millions * 1e6);
    if (!psp::reserve_guest_memory()) {
        std::fprintf(stderr, "cannot reserve guest memory\n");
        return 1;
    }
    psp::hle::register_threadman();
    install_post_call(false);
    double best_switch = 1e30, best_call = 1e30, best_traced = 1e30;
    for (int run = 0; run < 3; ++run) {
        install_post_call(false);
        best_switch = std::min(best_switch, switch_ns(iterations));
        best_call = std::min(best_call, round_trip_ns(iterations, false));
        best_traced = std::min(best_traced, round_trip_ns(iterations, true));
    }
    std::printf("guest thread switch (delay 0, two threads): %.1f ns (target < 100)\n", best_switch);
    std::printf("HLE round trip, post-call step only: %.1f ns (target < 50)\n", best_call);
    std::printf("HLE round trip, with the trace hook: %.1f ns\n", best_traced);
    return 0;
}
