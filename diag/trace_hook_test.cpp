/*
 * Checks the trace hook in two ways: installed in the gate and reached through call_hle, or called
 * directly with a hand-built context. Printed lines are read from captured standard output,
 * records from the text of a history local to the test. Tests that install hooks remove them
 * before returning, since the hook refers to that local history.
 */
#include "diag/trace_hook.h"

#include <gtest/gtest.h>

#include <string>

#include "cpu/hle.h"
#include "loader/nid.h"

namespace psp {
namespace {

void answer_one(CpuContext& context) {
    context.gpr[reg::v0] = 1;
}

CpuContext call_with(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t ra) {
    CpuContext context;
    context.gpr[reg::a0] = a0;
    context.gpr[reg::a1] = a1;
    context.gpr[reg::a2] = a2;
    context.gpr[reg::a3] = a3;
    context.gpr[reg::ra] = ra;
    return context;
}

TEST(TraceHook, PrintsImplementedAndUnimplementedCalls) {
    register_hle("traceTestImplemented", answer_one);
    // No handler is registered under this name, so the printed line shows "?" in place of a name.
    const uint32_t unknown = nid_of("traceTestUnknown");
    CallHistory history;
    install_hooks(make_trace_hook(
                      true,
                      [] {
                          // 12345 us of guest time prints as 12.345 ms.
                          return TraceState{0x104, "main", 12345};
                      },
                      history),
                  nullptr);
    CpuContext context = call_with(0x10, 0x20, 0xABCDEF, 0, 0x08804000);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call_hle(context, nid_of("traceTestImplemented"));
    call_hle(context, unknown);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    install_hooks(nullptr, nullptr);
    EXPECT_EQ(out,
              "[    12.345 ms] main       traceTestImplemented(0x10, 0x20, 0xABCDEF, 0x0)\n"
              "[    12.345 ms] main       UNIMPLEMENTED ?(0x10, 0x20, 0xABCDEF, 0x0)\n");
}

TEST(TraceHook, WithoutPrintingOnlyRecords) {
    CallHistory history;
    // With no source the state falls back to thread 0 at time 0. Of the four arguments the record
    // shows only a0 and a1.
    TraceHook hook = make_trace_hook(false, nullptr, history);
    CpuContext context = call_with(1, 2, 3, 4, 0x08900000);
    testing::internal::CaptureStdout();
    hook(context, 0, "sceKernelLibcTime", true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(history.text(),
              "latest system calls (repeats shown once):\n"
              "  [     0.000 ms] thread 0x0000 sceKernelLibcTime(0x1, 0x2) from 0x08900000\n");
}

TEST(TraceHook, OutsideAThreadPrintsADash) {
    CallHistory history;
    TraceHook hook = make_trace_hook(
        true, [] { return TraceState{}; }, history);
    CpuContext context = call_with(0, 0, 0, 0, 0);
    testing::internal::CaptureStdout();
    hook(context, 0, "sceIoDevctl", true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[     0.000 ms] -          sceIoDevctl(0x0, 0x0, 0x0, 0x0)\n");
}

TEST(TraceHook, TenCallsInARowLeaveOneRecordWithTheLastArguments) {
    register_hle("traceTestDelay", answer_one);
    CallHistory history;
    // The source is a plain function pointer, so its lambda cannot capture. A static carries the
    // time, and the reset below lets the test run again in the same process.
    static uint64_t now = 0;
    now = 0;
    install_hooks(make_trace_hook(
                      false,
                      [] {
                          return TraceState{0x105, "worker", now};
                      },
                      history),
                  [](CpuContext&) { now += 1; });
    for (uint32_t i = 0; i < 10; ++i) {
        CpuContext context = call_with(i, 100 + i, 0, 0, 0x08804A00);
        call_hle(context, nid_of("traceTestDelay"));
    }
    install_hooks(nullptr, nullptr);
    // The tenth call has i = 9: a0 is 0x9, a1 is 109 = 0x6D, and the clock has advanced nine
    // times, giving 0.009 ms.
    EXPECT_EQ(history.text(),
              "latest system calls (repeats shown once):\n"
              "  [     0.009 ms] thread 0x0105 traceTestDelay(0x9, 0x6D) from 0x08804A00\n");
}

}  // namespace
}  // namespace psp
