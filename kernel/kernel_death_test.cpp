// Kernel misuse ends the program: one "[kernel] fatal:" line, then the abort path of the crash
// handling, which exits with code 3.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <string>

#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "diag/crash_handler.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"
#include "kernel/test_code.h"

namespace psp::hle {
namespace {

using test_code::Assembler;

// Runs first in both death statements, inside the child process. The zero limit keeps the abort
// from leaving a core file, and the exit code 3 the tests expect comes from the handler installed
// here.
void prepare_child() {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    install_crash_handler(nullptr);
}

// What a thread does inside a call into guest code: 0 block, 1 delay, 2 exit.
void misuse_in_callback(CpuContext& c) {
    Kernel& k = kernel();
    // A current thread does exist at this point, so it is the raised depth that makes the kernel
    // refuse the calls below, with the same messages as when no thread runs. It is not set back,
    // since the call is expected to end the process.
    k.callback_depth = 1;
    switch (arg(c, 0)) {
        case 0:
            k.block_current(WaitReason::Semaphore, 0, 0);
            break;
        case 1:
            k.delay_current(10);
            break;
        default:
            k.exit_current(0, false);
    }
}

// A kernel with one started thread whose entry calls the misuse stub with a0 = `what`.
void run_thread_misusing(uint32_t what) {
    Kernel k;
    Assembler code;
    register_hle("tessaraTestMisuse", misuse_in_callback);
    const uint32_t stub = code.stub("tessaraTestMisuse");
    const uint32_t entry = code.begin_function();
    code.call(stub, what);
    code.end_function(0);
    // A failed load just returns, and a death statement that finishes without exiting counts as a
    // failure.
    if (!code.load()) return;
    Thread* thread = k.create_thread("misuser", entry, 0x20, 0x1000, 0, 0);
    k.start_thread(*thread, 0, 0);
    k.run_slice(kVblankPeriodUs);
}

void resume_an_exited_thread() {
    Kernel k;
    Assembler code;
    const uint32_t entry = code.begin_function();
    code.end_function(0);
    if (!code.load()) return;
    Thread* thread = k.create_thread("done", entry, 0x20, 0x1000, 0, 0);
    k.start_thread(*thread, 0, 0);
    k.run_slice(kVblankPeriodUs);
    // The entry function has returned by now. Switching to the fiber by hand goes round the
    // scheduler and resumes a finished thread; in any other state nothing is switched and the test
    // fails for not dying.
    if (thread->state == ThreadState::Dormant) thread->fiber->switch_to();
}

struct FatalCase {
    const char* name;
    std::function<void()> action;
    const char* message;  // a regular expression
};

// googletest finds this by argument-dependent lookup; without it a failing case is printed as raw
// bytes.
void PrintTo(const FatalCase& c, std::ostream* out) {
    *out << c.name;
}

class KernelDeathTest : public ::testing::TestWithParam<FatalCase> {
  protected:
    void SetUp() override {
        // In this style the child starts the test binary afresh and runs this test from its
        // beginning, so SetUp runs there too and the child reserves its own guest memory.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(reserve_guest_memory());
    }
};

// The pattern may match anywhere in the child's stderr, but the closing newline ties the reason to
// the end of its line.
TEST_P(KernelDeathTest, PrintsTheReasonAndExitsWithCode3) {
    EXPECT_EXIT(
        {
            prepare_child();
            GetParam().action();
        },
        ::testing::ExitedWithCode(3),
        std::string("\\[kernel\\] fatal: ") + GetParam().message + "\n");
}

class GuestFaultDeathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(reserve_guest_memory());
    }
};

// A pointer argument outside guest memory is the fatal guest fault, never a host access.
TEST_F(GuestFaultDeathTest, ABadPointerArgumentEndsTheRun) {
    // The argument 4 is not null yet lies outside guest memory, and the pattern wants that same
    // address back.
    EXPECT_EXIT(
        {
            prepare_child();
            Kernel k;
            register_threadman();
            Assembler code;
            const uint32_t stub = code.stub("sceKernelLibcTime");
            const uint32_t entry = code.begin_function();
            code.call(stub, 0x00000004);
            code.end_function(0);
            if (!code.load()) return;
            Thread* thread = k.create_thread("pointer", entry, 0x20, 0x1000, 0, 0);
            k.start_thread(*thread, 0, 0);
            k.run_slice(kVblankPeriodUs);
        },
        ::testing::ExitedWithCode(3),
        "\\[trap\\] pc=0x[0-9A-F]{8}: invalid guest address 0x00000004");
}

// The first three cases use a kernel without a thread. The next three make the same calls from a
// thread in a callback, where 0, 1 and 2 pick block, delay and exit.
const FatalCase kFatalCases[] = {
    {"ExitWithoutThread", [] { Kernel().exit_current(0, false); }, "thread exit outside a thread"},
    {"BlockWithoutThread", [] { Kernel().block_current(WaitReason::Semaphore, 0x100, 0); },
     "blocking call outside a thread \\(callback or interrupt handler\\)"},
    {"DelayWithoutThread", [] { Kernel().delay_current(0); }, "delay outside a thread"},
    {"BlockInCallback", [] { run_thread_misusing(0); },
     "blocking call outside a thread \\(callback or interrupt handler\\)"},
    {"DelayInCallback", [] { run_thread_misusing(1); }, "delay outside a thread"},
    {"ExitInCallback", [] { run_thread_misusing(2); }, "thread exit outside a thread"},
    {"UnknownEntry",
     [] {
         Kernel k;
         Thread* thread = k.create_thread("nowhere", 0x08000000, 0x20, 0x1000, 0, 0);
         k.start_thread(*thread, 0, 0);
         k.run_slice(kVblankPeriodUs);
     },
     "thread 'nowhere' entry 0x08000000 is not a known function"},
    {"ExitedThreadResumed", resume_an_exited_thread, "exited thread resumed"},
    {"AnyReason", [] { kernel_fatal("a reason"); }, "a reason"},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Kernel, KernelDeathTest, ::testing::ValuesIn(kFatalCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace psp::hle
