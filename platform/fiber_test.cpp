/*
 * Switches between a test body and a fiber to check that a fiber resumes after its last switch,
 * that each side keeps its own rounding mode, that a 6 MiB frame fits on its stack, and that
 * overrunning the stack kills the process. Except in the overflow case, the entry function gets a
 * Turns through its void pointer, leaves its results there and hands control back through
 * turns.main. That pointer has to be set from Fiber::running() before the first switch, because
 * the entry functions dereference it.
 */
#include "platform/fiber.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <string>
#include <vector>

namespace psp {
namespace {

struct Turns {
    Fiber* main = nullptr;
    std::vector<std::string> log;
    // FE_ constants are not negative, so -1 shows that the fiber was never resumed to fill this
    // in.
    int rounding_seen = -1;
};

void take_turns(void* parameter) {
    auto& turns = *static_cast<Turns*>(parameter);
    turns.log.push_back("fiber 1");
    turns.main->switch_to();
    turns.log.push_back("fiber 2");
    turns.main->switch_to();
    for (;;) turns.main->switch_to();
}

TEST(Fiber, ResumesWhereItLastStopped) {
    Turns turns;
    turns.main = &Fiber::running();
    std::string error;
    auto fiber = Fiber::create(take_turns, &turns, error);
    ASSERT_NE(fiber, nullptr) << error;
    turns.log.push_back("main 1");
    fiber->switch_to();
    EXPECT_EQ(&Fiber::running(), turns.main);
    turns.log.push_back("main 2");
    fiber->switch_to();
    turns.log.push_back("main 3");
    EXPECT_EQ(turns.log,
              (std::vector<std::string>{"main 1", "fiber 1", "main 2", "fiber 2", "main 3"}));
}

void round_downward(void* parameter) {
    auto& turns = *static_cast<Turns*>(parameter);
    std::fesetround(FE_DOWNWARD);
    turns.main->switch_to();
    turns.rounding_seen = std::fegetround();
    for (;;) turns.main->switch_to();
}

TEST(Fiber, EachSideKeepsItsFloatingPointRounding) {
    Turns turns;
    turns.main = &Fiber::running();
    std::string error;
    auto fiber = Fiber::create(round_downward, &turns, error);
    ASSERT_NE(fiber, nullptr) << error;
    std::fesetround(FE_UPWARD);
    fiber->switch_to();
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    // A third mode, so that a leak from either side shows in one of the two checks below.
    std::fesetround(FE_TOWARDZERO);
    fiber->switch_to();
    EXPECT_EQ(turns.rounding_seen, FE_DOWNWARD);
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    // The mode outlives the test, so later tests need the default back.
    std::fesetround(FE_TONEAREST);
}

void use_most_of_the_stack(void* parameter) {
    auto& turns = *static_cast<Turns*>(parameter);
    // Deep host frames, as the interpreter and nested guest calls make them.
    volatile char big[6 << 20];
    big[0] = 1;
    big[sizeof big - 1] = 2;
    turns.log.push_back(std::to_string(big[0] + big[sizeof big - 1]));
    for (;;) turns.main->switch_to();
}

TEST(Fiber, HasEightMebibytesOfStack) {
    Turns turns;
    turns.main = &Fiber::running();
    std::string error;
    auto fiber = Fiber::create(use_most_of_the_stack, &turns, error);
    ASSERT_NE(fiber, nullptr) << error;
    fiber->switch_to();
    EXPECT_EQ(turns.log, std::vector<std::string>{"3"});
}

// Recurses until the stack runs out (the depth never reaches its limit first).
void overflow(void* depth) {
    // Each call takes at least 64 KiB, so 128 calls use up 8 MiB.
    volatile char frame[1 << 16];
    frame[0] = 1;
    const auto next = reinterpret_cast<uintptr_t>(depth) + 1;
    if (next < UINTPTR_MAX) overflow(reinterpret_cast<void*>(next));
    // Work after the call keeps it from becoming a tail call that reuses the frame.
    frame[1] = frame[0];
}

TEST(FiberDeathTest, OverflowingTheStackFaultsOnTheGuardPage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::string error;
            auto fiber = Fiber::create(overflow, nullptr, error);
            if (fiber) fiber->switch_to();
        },
        "");
}

}  // namespace
}  // namespace psp
