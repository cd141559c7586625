// Guest programs under the kernel: their printed order of events against the scheduler's rules.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/test_boot.h"

namespace psp::hle {
namespace {

// A file that cannot be opened gives an empty string and no error of its own; the comparison with
// the program's output then fails.
std::string expected_output(const std::string& program) {
    std::ifstream file(std::string(TESSARA_KERNEL_GUEST_SOURCES) + "/" + program + ".expected");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Boots guest_<program>.prx and runs it until the run ends. The boot check is an EXPECT because
// googletest allows ASSERT only in functions that return void.
TestRun run_program(Kernel& kernel, const std::string& program,
                    const std::vector<std::string>& args = {}) {
    std::string error;
    EXPECT_TRUE(
        boot_test_module(kernel, guest_module_path("guest_" + program + ".prx"), args, error))
        << error;
    return run_test_module(kernel);
}

class KernelPrograms : public ::testing::TestWithParam<const char*> {};

TEST_P(KernelPrograms, PrintTheOrderTheSchedulingRulesGive) {
    Kernel kernel;
    // Set before the boot, so that the guest sees the same clock on every run. The product is
    // 1.7e15 microseconds, too large for 32 bits, hence the ull.
    kernel.host_start_time_us = 1700000000ull * 1000000;
    const TestRun run = run_program(kernel, GetParam());
    EXPECT_EQ(run.output, expected_output(GetParam()));
    // Together these two tell a program that asked to stop from one whose threads all wait or
    // whose slice merely ran out.
    EXPECT_EQ(run.last, SliceResult::Stopped);
    EXPECT_TRUE(kernel.stop_requested);
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelPrograms,
                         ::testing::Values("kernel_order", "kernel_waits", "kernel_clock",
                                           "kernel_memory", "kernel_console"));

TEST(KernelProgram, ConsoleOutputIsWrittenAsItStands) {
    Kernel kernel;
    ::testing::internal::CaptureStdout();
    run_program(kernel, "kernel_clock");
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The percent signs must come out unchanged; they would not if the guest's text were used as a
    // printf format.
    EXPECT_NE(out.find("[guest] raw %s %n %x\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[guest] formatted 5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[kernel] sceKernelExitGame\n"), std::string::npos) << out;
}

TEST(KernelProgram, LoadExecKeepsTheRequestForTheNextRun) {
    Kernel kernel;
    ::testing::internal::CaptureStdout();
    const TestRun run = run_program(kernel, "kernel_memory");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(run.last, SliceResult::Stopped);
    EXPECT_EQ(kernel.next_program.path, "disc0:/PSP_GAME/USRDIR/NEXT.BIN");
    // The length 12 takes in the terminating zero after the 11 letters, which is part of the
    // argument bytes the guest passes.
    const std::string hello("hello world", 12);
    EXPECT_EQ(kernel.next_program.arguments, std::vector<uint8_t>(hello.begin(), hello.end()));
    EXPECT_NE(out.find("[kernel] sceKernelLoadExec(disc0:/PSP_GAME/USRDIR/NEXT.BIN), 12 bytes of "
                       "arguments\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[kernel] sceKernelLoadModule(flash0:/kd/libatrac3plus.prx) -> 0x"),
              std::string::npos);
}

// A fresh kernel has no earlier arguments, so keeping the previous ones means an empty list here.
// The path is still taken over and the program still stops.
TEST(KernelProgram, LoadExecWithTooManyArgumentBytesKeepsThePreviousOnes) {
    Kernel kernel;
    ::testing::internal::CaptureStdout();
    const TestRun run = run_program(kernel, "kernel_memory", {"big"});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(run.last, SliceResult::Stopped);
    EXPECT_EQ(kernel.next_program.path, "disc0:/PSP_GAME/USRDIR/NEXT.BIN");
    EXPECT_TRUE(kernel.next_program.arguments.empty());
    EXPECT_NE(out.find("), 0 bytes of arguments\n"), std::string::npos) << out;
}

TEST(KernelProgram, AnExitedProgramLeavesItsThreadDormant) {
    Kernel kernel;
    run_program(kernel, "kernel_order");
    // An ASSERT, because front() on an empty list is undefined. The first thread created is
    // expected at the front.
    ASSERT_FALSE(kernel.threads().empty());
    EXPECT_EQ(kernel.threads().front()->name, "module_start");
    EXPECT_EQ(kernel.threads().front()->state, ThreadState::Dormant);
    // Threads that return stay dormant: the first one and its seven workers.
    EXPECT_EQ(kernel.threads().size(), 1u + 7u);
}

}  // namespace
}  // namespace psp::hle
