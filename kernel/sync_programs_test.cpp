// The synchronisation guest programs under the kernel: each prints its sequence of events, which
// must be the sequence that the scheduling and wait rules give (NAME.expected beside each).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "diag/crash_handler.h"
#include "kernel/call_guest.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"
#include "kernel/test_boot.h"

namespace psp::hle {
namespace {

// A file that cannot be opened reads as an empty string, so a missing .expected file shows up as a
// mismatch with whatever the program printed.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string expected_output(const std::string& program) {
    return read_text(std::string(TESSARA_SYNC_PROGRAM_DIR) + "/sync_" + program + ".expected");
}

std::string module_of(const std::string& program) {
    return guest_module_path("guest_sync_" + program + ".prx");
}

// The runner's hook into call_guest, for the nesting program.
void tessaraTestCallGuest(CpuContext& c) { result(c, call_guest(arg(c, 0), arg(c, 1), 0, 0)); }

// The default result is SliceDone, so a run that never booted also fails the test's check for
// Stopped.
struct Completed {
    std::string output;
    SliceResult last = SliceResult::SliceDone;
};

Completed run_program(Kernel& k, const std::string& program) {
    std::string error;
    if (!boot_test_module(k, module_of(program), {}, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    register_hle("tessaraTestCallGuest", tessaraTestCallGuest);
    TestRun run = run_test_module(k);
    return {run.output, run.last};
}

class SyncProgram : public testing::TestWithParam<const char*> {};

TEST_P(SyncProgram, PrintsTheSequenceOfTheRules) {
    Kernel k;
    const Completed run = run_program(k, GetParam());
    EXPECT_EQ(run.last, SliceResult::Stopped);
    EXPECT_EQ(run.output, expected_output(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Kernel, SyncProgram,
                         testing::Values("sema", "mbx", "flag", "fpl", "vblank", "greedy"));

// The typed lookup doubles as a filter: it gives null for an object of another kind, even if that
// object has the same name.
std::vector<const MemBlock*> blocks_named(const Kernel& k, const std::string& name) {
    std::vector<const MemBlock*> found;
    for (const auto& [id, object] : k.objects()) {
        if (const MemBlock* block = k.find<MemBlock>(id); block && block->name == name) {
            found.push_back(block);
        }
    }
    return found;
}

// The program's output goes to a file as it is written, so what came before a fatal end is kept.
int g_output_fd = -1;

// The descriptor argument is ignored, so everything the program writes lands in the one file. The
// direct write leaves no data in a stdio buffer, which _Exit would discard. An invalid range and a
// failed write give the same error code, and a short write returns the bytes actually written.
void write_through(CpuContext& c) {
    const uint32_t size = arg(c, 2);
    if (!guest_range_valid(arg(c, 1), size)) return result(c, 0x80010016);
    const ssize_t written = ::write(g_output_fd, guest_pointer(arg(c, 1)), size);
    result(c, written < 0 ? 0x80010016 : static_cast<uint32_t>(written));
}

// Runs as the body of a death test and ends the process on every path. Status 1 means that the
// boot failed and 0 that the program finished without a fatal error; the tests expect 3, so
// neither can pass for the fatal end.
[[noreturn]] void run_until_fatal(const std::string& program, const std::string& output_path) {
    Kernel k;
    std::string error;
    if (!boot_test_module(k, module_of(program), {}, error)) {
        std::fprintf(stderr, "boot failed: %s\n", error.c_str());
        std::_Exit(1);
    }
    g_output_fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    register_hle("sceIoWrite", write_through);
    register_hle("tessaraTestCallGuest", tessaraTestCallGuest);
    install_crash_handler(nullptr);
    run_test_module(k);
    std::_Exit(0);
}

// The process id keeps test processes that run at the same time from writing to each other's file.
std::string temporary_output(const char* program) {
    return testing::TempDir() + "sync_" + program + "_" + std::to_string(::getpid()) + ".out";
}

TEST(SyncProgramDeathTest, FifthNestedCallEndsTheProgram) {
    const std::string out = temporary_output("nested");
    // The pattern is matched against the error stream only. What the guest printed before the
    // fatal call is checked separately below, from the file.
    EXPECT_EXIT(run_until_fatal("nested", out), testing::ExitedWithCode(3),
                "guest callback 0x[0-9A-F]{8} is not a known function\n"
                ".*\\[kernel\\] fatal: guest callbacks nested too deeply\n");
    EXPECT_EQ(read_text(out), expected_output("nested"));
    std::remove(out.c_str());
}

TEST(SyncProgramDeathTest, HandlerThatBlocksEndsTheProgram) {
    const std::string out = temporary_output("handler_waits");
    EXPECT_EXIT(run_until_fatal("handler_waits", out), testing::ExitedWithCode(3),
                "\\[kernel\\] fatal: blocking call outside a thread \\(callback or interrupt "
                "handler\\)\n");
    EXPECT_EQ(read_text(out), expected_output("handler_waits"));
    std::remove(out.c_str());
}

// Every vertical blank calls the handlers anew; the stack area is reserved by the first call only.
TEST(SyncProgramStacks, ReservedOnceForManyHandlerCalls) {
    Kernel k;
    // The result is dropped because only the kernel's state after the run matters here; a failed
    // boot is still reported inside run_program.
    run_program(k, "vblank");
    const std::vector<const MemBlock*> areas = blocks_named(k, "interrupt stacks");
    // A fatal assertion, since the lines below index the first entry.
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0]->address, k.interrupt_stack_base);
    EXPECT_EQ(areas[0]->size, kInterruptStacksSize);
    // From the high end: nothing free lies above it.
    for (const FreeRange& range : k.free_list()) EXPECT_LT(range.address, areas[0]->address);
}

}  // namespace
}  // namespace psp::hle
