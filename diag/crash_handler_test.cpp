/*
 * Checks what a failing run prints to standard error, in which order, and how the process ends.
 * Each case runs in a death-test child that installs the handlers, sets or clears the active guest
 * context if it matters, and then aborts, touches forbidden memory or raises a signal. The parent
 * matches the output against a pattern and checks the exit status: code 3 for aborts and guest
 * faults, death by the signal for host faults. SetUp provides the guest memory and the decoded
 * code window that these reports depend on.
 */
#include "diag/crash_handler.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

#include "cpu/cpu_context.h"
#include "cpu/decoder.h"
#include "cpu/guest_memory.h"
#include "diag/call_history.h"

namespace psp {
namespace {

// Everything below runs in the death-test child, so the handlers never reach the test runner.
void prepare_child() {
    // Several children die by a signal on purpose; a core limit of 0 keeps them from leaving core
    // files.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // The callback may run inside a signal handler, so it uses write alone and no stdio.
    install_crash_handler([] {
        const char line[] = "[test] callback ran\n";
        (void)!write(STDERR_FILENO, line, sizeof line - 1);
    });
}

// The context is static because the handler reads it through the stored pointer after this
// function has returned. The pc lies 0x10 past the start of the window decoded in SetUp; the
// returned reference lets a test move it elsewhere.
CpuContext& guest_thread() {
    static CpuContext context;
    context.pc = 0x08804010;
    context.gpr[reg::ra] = 0x08804100;
    context.gpr[reg::sp] = 0x09FFFF00;
    set_active_context(&context);
    return context;
}

// Written as a regular expression, hence the escaped brackets. It is the part shared by aborts and
// guest faults, right after the line with the reason.
const std::string kStopped =
    "\\[crash\\] the program stopped itself, see the line above\n"
    "latest system calls \\(repeats shown once\\):\n";

class CrashHandlerDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style the child starts the test program afresh and runs the test up to its death
        // statement, so SetUp prepares the guest memory there too.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(reserve_guest_memory());
        // A window of zero words (nops) that holds the guest thread's pc.
        ASSERT_TRUE(predecode_module_code(0x08804000, 0x200, {}));
    }
};

TEST_F(CrashHandlerDeathTest, AbortPrintsReasonHistoryThenCallback) {
    // Anchored at both ends, the pattern allows nothing before the reason or after the callback
    // line. The recorded 2500 us must appear as 2.500 ms and thread 0x10A as 0x010A.
    EXPECT_EXIT(
        {
            prepare_child();
            call_history().record({"sceKernelSignalSema", 0x10A, 0x10B, 0x1, 0x08804A2C, 2500});
            std::fputs("[kernel] fatal: thread 0x10A waits on itself\n", stderr);
            std::abort();
        },
        testing::ExitedWithCode(3),
        "^\\[kernel\\] fatal: thread 0x10A waits on itself\n" + kStopped +
            "  \\[     2\\.500 ms\\] thread 0x010A sceKernelSignalSema\\(0x10B, 0x1\\) "
            "from 0x08804A2C\n"
            "\\[test\\] callback ran\n$");
}

// reported is the address the trap line must name, which is not always the one accessed.
struct StrayAccess {
    const char* what;
    void (*access)(uint32_t address);
    uint32_t address;
    uint32_t reported;
};

void read_byte(uint32_t address) {
    // The volatile variable gives the loaded value a use, so the read is not dropped as dead code.
    volatile uint8_t sink = read8(address);
    (void)sink;
}
void write_byte(uint32_t address) { write8(address, 0x55); }
void read_word(uint32_t address) {
    volatile uint32_t sink = read32(address);
    (void)sink;
}
void write_word(uint32_t address) { write32(address, 0x55AA55AA); }

TEST_F(CrashHandlerDeathTest, StrayAccessIsTheFatalGuestFault) {
    // A word at 0x0BFFFFFE reaches up to 0x0C000001, and the report names the first byte past main
    // memory, 0x0C000000. The mirror address 0xA0000000 is reported without its top three bits, as
    // 0x00000000.
    const StrayAccess cases[] = {
        {"read in the gap after video memory", read_byte, 0x05000000, 0x05000000},
        {"write in the gap after video memory", write_byte, 0x05000000, 0x05000000},
        {"read just past main memory", read_byte, 0x0C000000, 0x0C000000},
        {"write just past main memory", write_word, 0x0C000000, 0x0C000000},
        {"word read across the end of main memory", read_word, 0x0BFFFFFE, 0x0C000000},
        {"word write across the end of main memory", write_word, 0x0BFFFFFE, 0x0C000000},
        {"word read at the top of the address space", read_word, 0x1FFFFFFF, 0x1FFFFFFF},
        {"word write at the top of the address space", write_word, 0x1FFFFFFF, 0x1FFFFFFF},
        {"read through a mirror", read_word, 0xA0000000, 0x00000000},
        {"write below the scratchpad", write_byte, 0x0000FFFF, 0x0000FFFF},
    };
    for (const StrayAccess& c : cases) {
        char expected[160];
        std::snprintf(expected, sizeof expected,
                      "^\\[trap\\] pc=0x08804010: invalid guest address 0x%08X "
                      "\\(ra=0x08804100 sp=0x09FFFF00\\)\n",
                      c.reported);
        // The optional group leaves room for history lines between the heading and the callback
        // line, whether or not any call was recorded.
        EXPECT_EXIT(
            {
                prepare_child();
                guest_thread();
                c.access(c.address);
            },
            testing::ExitedWithCode(3),
            std::string(expected) + kStopped + "(.*\n)?\\[test\\] callback ran\n$")
            << c.what;
    }
}

TEST_F(CrashHandlerDeathTest, GuestFaultOutsideGuestCodeHasZeroRegisters) {
    // With no active context, pc, ra and sp are printed as zeros instead of being read through a
    // null pointer.
    EXPECT_EXIT(
        {
            prepare_child();
            set_active_context(nullptr);
            write_word(0x06000000);
        },
        testing::ExitedWithCode(3),
        "^\\[trap\\] pc=0x00000000: invalid guest address 0x06000000 "
        "\\(ra=0x00000000 sp=0x00000000\\)\n" + kStopped);
}

TEST_F(CrashHandlerDeathTest, CheckedCopyOutsideEndsWithExitCode3) {
    // The 16 bytes start 8 below 0x00014000, and the address reported is the first one outside,
    // not the start of the copy.
    EXPECT_EXIT(
        {
            prepare_child();
            guest_thread();
            const char bytes[16] = {};
            copy_to_guest(0x00013FF8, bytes, sizeof bytes);
        },
        testing::ExitedWithCode(3),
        "^\\[trap\\] pc=0x08804010: invalid guest address 0x00014000 "
        "\\(ra=0x08804100 sp=0x09FFFF00\\)\n" + kStopped);
}

// The page is mapped but allows no access, so the write raises SIGSEGV at a real, non-null address
// that belongs to the host and not to the guest.
void touch_host_page() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    *static_cast<volatile int*>(page) = 1;
}

TEST_F(CrashHandlerDeathTest, HostFaultNamesTheSignalAndTheGuestCode) {
    // A host fault keeps its own signal as exit status, so the history and the callback have to
    // come before the signal is raised again.
    EXPECT_EXIT(
        {
            prepare_child();
            guest_thread();
            call_history().record({"sceGeListEnQueue", 0x101, 0x08A00000, 0, 0x08805000, 7});
            touch_host_page();
        },
        testing::KilledBySignal(SIGSEGV),
        "^\\[crash\\] signal 11 \\(SIGSEGV\\) at 0x[0-9a-f]+\n"
        "interpreted game code near 0x08804010, called from 0x08804100\n"
        "latest system calls \\(repeats shown once\\):\n"
        "  \\[     0\\.007 ms\\] thread 0x0101 sceGeListEnQueue\\(0x8A00000, 0x0\\) "
        "from 0x08805000\n"
        "\\[test\\] callback ran\n$");
}

TEST_F(CrashHandlerDeathTest, HostFaultOutsideGuestCodeHasNoGuestLine) {
    // The history heading follows the signal line directly, so a guest line in between would break
    // the match.
    const char* const no_guest_line =
        "^\\[crash\\] signal 11 \\(SIGSEGV\\) at 0x[0-9a-f]+\n"
        "latest system calls \\(repeats shown once\\):\n"
        "\\[test\\] callback ran\n$";
    // Here the context itself is missing; the second case below has one, but its pc of 0x08900000
    // lies outside the decoded window.
    EXPECT_EXIT(
        {
            prepare_child();
            set_active_context(nullptr);
            touch_host_page();
        },
        testing::KilledBySignal(SIGSEGV), no_guest_line);
    // A context whose pc is not decoded code names nothing.
    EXPECT_EXIT(
        {
            prepare_child();
            guest_thread().pc = 0x08900000;
            touch_host_page();
        },
        testing::KilledBySignal(SIGSEGV), no_guest_line);
}

TEST_F(CrashHandlerDeathTest, EveryFaultSignalIsNamedAndRaisedAgain) {
    const std::pair<int, const char*> cases[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}};
    for (const auto& [signal, name] : cases) {
        // A signal sent with raise carries no fault address, so the handler prints a null pointer,
        // which glibc writes as "(nil)".
        const std::string expected = "^\\[crash\\] signal " + std::to_string(signal) + " \\(" +
                                     name + "\\) at \\(nil\\)\n";
        EXPECT_EXIT(
            {
                prepare_child();
                raise(signal);
            },
            testing::KilledBySignal(signal), expected)
            << name;
    }
}

// Deeper than any stack limit; the array keeps each frame from being folded away.
volatile int depth_limit = 1 << 30;
// Adding frame[0] after the inner call keeps this from becoming a loop. Each level takes more than
// 4 KB, so a stack of 8 MB is used up after about 2000 levels, long before the depth limit.
int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return depth < depth_limit ? recurse(depth + 1) + frame[0] : 0;
}

TEST_F(CrashHandlerDeathTest, StackOverflowIsReportedOnTheSignalStack) {
    // The thread's own stack has no room left for a handler, so any output at all shows that it
    // ran on the alternate stack. Printing the result keeps the recursion from being dropped, and
    // the fault address varies, so the pattern stops before it.
    EXPECT_EXIT(
        {
            prepare_child();
            set_active_context(nullptr);
            std::printf("%d", recurse(0));
        },
        testing::KilledBySignal(SIGSEGV), "^\\[crash\\] signal 11 \\(SIGSEGV\\) at ");
}

}  // namespace
}  // namespace psp
