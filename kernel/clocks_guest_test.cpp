// A guest program reads the clock and the system parameters through its imports.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kernel/clocks.h"
#include "kernel/kernel.h"
#include "kernel/stub_counter.h"
#include "kernel/test_boot.h"

namespace psp::hle {
namespace {

class FixedClock final : public HostClock {
  public:
    int64_t local_seconds() const override { return seconds_of({2023, 12, 31, 23, 59, 59}); }
};

std::string expected_output(const std::string& program) {
    // A file that can't be opened reads as an empty string, so the comparison then fails if the
    // guest printed anything.
    std::ifstream file(std::string(TESSARA_CLOCK_GUEST_SOURCES) + "/" + program + ".expected");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ClockProgram, PrintsTheFixedDateAndThePublishedParameters) {
    const FixedClock clock;
    // The kernel code keeps only this pointer, so it is set back to null below before the local
    // clock goes away.
    set_host_clock(&clock);
    publish_system_params(4, "Tessa");
    // Counts are global to the process; clearing them makes the exact count at the end independent
    // of earlier tests.
    clear_stub_counts();

    Kernel kernel;
    std::string error;
    ASSERT_TRUE(boot_test_module(kernel, guest_module_path("guest_clock_params.prx"), {}, error))
        << error;
    register_clocks();
    const TestRun run = run_test_module(kernel);
    set_host_clock(nullptr);

    EXPECT_EQ(run.output, expected_output("clock_params"));
    EXPECT_EQ(run.last, SliceResult::Stopped);
    // The map is compared whole: three module calls, and no other stub counted.
    EXPECT_EQ(stub_counts(), (StubCounts{{"LoadModuleStub", 3}}));
}

}  // namespace
}  // namespace psp::hle
