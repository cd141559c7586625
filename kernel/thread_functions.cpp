// The thread-manager functions for threads, guest time and console output.

#include <cinttypes>
#include <cstdio>

#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "cpu/interpreter.h"
#include "kernel/errors.h"
#include "kernel/guest_access.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"

namespace psp::hle {
namespace {

// The priority is judged as a signed number, so 0xFFFFFFFF counts as -1 and is refused along with
// 0 and 127. The new thread inherits the gp of its caller.
void sceKernelCreateThread(CpuContext& c) {
    if (arg(c, 0) == 0) return result(c, kErrorNoName);
    const std::string name = read_guest_string(arg(c, 0), kObjectNameLimit);
    const uint32_t entry = arg(c, 1);
    const auto priority = static_cast<int32_t>(arg(c, 2));
    if (priority < 1 || priority > 126) return result(c, kErrorBadPriority);
    // An entry the interpreter cannot run is refused here, while the caller can still get an error
    // code, and not later when the thread is first scheduled.
    if (!is_runnable(entry)) {
        std::fprintf(stderr, "[thread] '%s': entry 0x%08" PRIX32 " unknown\n", name.c_str(), entry);
        return result(c, kErrorIllegalArgument);
    }
    Thread* thread = kernel().create_thread(name, entry, static_cast<uint32_t>(priority), arg(c, 3),
                                            arg(c, 4), c.gpr[reg::gp]);
    result(c, thread ? thread->id : kErrorNoMemory);
}

// The result is stored before preempt_check, so the caller's v0 is settled by the time the
// scheduler may hand the CPU to a more urgent thread.
void sceKernelStartThread(CpuContext& c) {
    Kernel& k = kernel();
    Thread* thread = k.find_thread(arg(c, 0));
    if (!thread) return result(c, kErrorUnknownThread);
    result(c, k.start_thread(*thread, arg(c, 1), arg(c, 2)));
    k.preempt_check();
}

void sceKernelExitThread(CpuContext& c) {
    kernel().exit_current(static_cast<int32_t>(arg(c, 0)), false);
}

// Differs from sceKernelExitThread just in the flag, which asks for the thread record to be
// deleted as well.
void sceKernelExitDeleteThread(CpuContext& c) {
    kernel().exit_current(static_cast<int32_t>(arg(c, 0)), true);
}

// Works on a thread in whatever state it is, except the calling one: a thread that wants to end
// itself has to use the exit functions.
void sceKernelTerminateDeleteThread(CpuContext& c) {
    Kernel& k = kernel();
    Thread* thread = k.find_thread(arg(c, 0));
    if (!thread) return result(c, kErrorUnknownThread);
    if (thread == k.current_thread()) return result(c, kErrorIllegalArgument);
    k.terminate(*thread, true);
    result(c, 0);
}

// Ready, Running, Waiting and Dead threads are all refused, which also keeps a thread from
// deleting itself while it runs.
void sceKernelDeleteThread(CpuContext& c) {
    Kernel& k = kernel();
    Thread* thread = k.find_thread(arg(c, 0));
    if (!thread) return result(c, kErrorUnknownThread);
    if (thread->state != ThreadState::Dormant) return result(c, kErrorNotDormant);
    k.delete_thread(*thread);
    result(c, 0);
}

// A Dormant thread answers at once with its stored exit status. Otherwise the caller blocks, and
// nothing may call result() after block_current, since that would overwrite the value the wake-up
// left in v0.
void sceKernelWaitThreadEnd(CpuContext& c) {
    Kernel& k = kernel();
    Thread* thread = k.find_thread(arg(c, 0));
    if (!thread) return result(c, kErrorUnknownThread);
    if (thread->state == ThreadState::Dormant) {
        return result(c, static_cast<uint32_t>(thread->exit_status));
    }
    // The end of the thread, a termination or the timeout sets v0.
    k.block_current(WaitReason::ThreadEnd, thread->id, arg(c, 1));
}

// The zero goes into v0 before the thread gives up the CPU, so it is in place whenever the delay
// ends. The table uses this handler for the CB name too.
void sceKernelDelayThread(CpuContext& c) {
    result(c, 0);
    kernel().delay_current(arg(c, 0));
}

// A 64-bit result travels in two registers, low half in v0 and high half in v1: 0x100000002 gives
// v0 = 2 and v1 = 1. The time is read once so that both halves belong to the same instant.
void sceKernelGetSystemTimeWide(CpuContext& c) {
    const uint64_t now = kernel().now();
    c.gpr[reg::v0] = static_cast<uint32_t>(now);
    c.gpr[reg::v1] = static_cast<uint32_t>(now >> 32);
}

// Keeps the low 32 bits of the microsecond count, so the value wraps to 0 after 2^32 us, about
// 71.6 minutes. It also answers sceKernelLibcClock.
void sceKernelGetSystemTimeLow(CpuContext& c) {
    result(c, static_cast<uint32_t>(kernel().now()));
}

// The host time is a fixed base and kernel time is added to it, so the guest's calendar clock
// advances in step with now().
uint64_t guest_clock_us() {
    return kernel().host_start_time_us + kernel().now();
}

// The pointer is optional: the seconds are returned in v0 either way.
void sceKernelLibcTime(CpuContext& c) {
    const auto seconds = static_cast<uint32_t>(guest_clock_us() / 1000000);
    if (arg(c, 0)) checked_write32(arg(c, 0), seconds);
    result(c, seconds);
}

// Seconds and microseconds come from one clock reading, so they cannot disagree across a second
// boundary: 1500000 us is stored as 1 and 500000. A null pointer stores nothing and still returns
// 0.
void sceKernelLibcGettimeofday(CpuContext& c) {
    if (const uint32_t out = arg(c, 0)) {
        const uint64_t clock = guest_clock_us();
        checked_write32(out, static_cast<uint32_t>(clock / 1000000));
        checked_write32(out + 4, static_cast<uint32_t>(clock % 1000000));
    }
    result(c, 0);
}

// The text is passed as an argument to "%s", so a percent sign in it is printed as it stands and
// is never taken for a host format directive.
void sceKernelPrintf(CpuContext& c) {
    const std::string text = read_guest_string(arg(c, 0), kTextLimit);
    std::fprintf(stdout, "[guest] %s", text.c_str());
    std::fflush(stdout);
    result(c, 0);
}

void sceKernelStdin(CpuContext& c) {
    result(c, 3);
}
void sceKernelStdout(CpuContext& c) {
    result(c, 1);
}
void sceKernelStderr(CpuContext& c) {
    result(c, 2);
}

// The handlers are local to this file, so a guest can reach one only through its entry here.
// Several names may share a handler.
constexpr HleFunction kThreadFunctions[] = {
    {"sceKernelCreateThread", sceKernelCreateThread},
    {"sceKernelStartThread", sceKernelStartThread},
    {"sceKernelExitThread", sceKernelExitThread},
    {"sceKernelExitDeleteThread", sceKernelExitDeleteThread},
    {"sceKernelTerminateDeleteThread", sceKernelTerminateDeleteThread},
    {"sceKernelDeleteThread", sceKernelDeleteThread},
    {"sceKernelWaitThreadEnd", sceKernelWaitThreadEnd},
    {"sceKernelDelayThread", sceKernelDelayThread},
    {"sceKernelDelayThreadCB", sceKernelDelayThread},
    {"sceKernelGetSystemTimeWide", sceKernelGetSystemTimeWide},
    {"sceKernelGetSystemTimeLow", sceKernelGetSystemTimeLow},
    {"sceKernelLibcClock", sceKernelGetSystemTimeLow},
    {"sceKernelLibcTime", sceKernelLibcTime},
    {"sceKernelLibcGettimeofday", sceKernelLibcGettimeofday},
    {"sceKernelPrintf", sceKernelPrintf},
    {"sceKernelStdin", sceKernelStdin},
    {"sceKernelStdout", sceKernelStdout},
    {"sceKernelStderr", sceKernelStderr},
    {"sceKernelCheckCallback", do_nothing},
    {"sceKernelSetCompiledSdkVersion", do_nothing},
    {"sceKernelSetCompilerVersion", do_nothing},
    {"sceKernelDcacheWritebackAll", do_nothing},
    {"sceKernelDcacheWritebackRange", do_nothing},
    {"sceKernelPowerTick", do_nothing},
    {"sceKernelRegisterExitCallback", do_nothing},
};

}  // namespace

void register_thread_functions() {
    register_table(kThreadFunctions);
}

}  // namespace psp::hle
