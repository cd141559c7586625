/*
 * Checks the kernel's objects, user memory, scheduler and virtual clock to the exact microsecond.
 * Most scheduling tests assemble a small guest function whose calls land in host functions that
 * log an event, delay or block, then run slices and compare the log, thread states and guest
 * words. The order of steps matters: host functions are registered before stubs are made for them,
 * code is loaded before its thread starts, and run_slice is where guest code runs. The event log
 * is global and shared by the tests, so the fixture empties it first.
 */
#include "kernel/kernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/hle.h"
#include "kernel/errors.h"
#include "kernel/hle_table.h"
#include "kernel/test_code.h"

namespace psp::hle {
namespace {

using test_code::Assembler;

constexpr uint32_t kScratch = 0x09000000;  // guest words the tests read and write

struct Event {
    uint32_t thread;
    uint32_t value;
    uint64_t time;
    // Lets whole event lists be compared at once, so thread, value and time must all agree and so
    // must the order.
    bool operator==(const Event&) const = default;
};
// Global because the host functions get nothing but the CPU context and could not reach a fixture
// member.
std::vector<Event> g_events;

// Gives 0 when no thread is current. Ids start at 0x100, so 0 cannot be mistaken for a thread.
uint32_t current_id() {
    return kernel().current_thread() ? kernel().current_thread()->id : 0;
}

void test_log(CpuContext& c) {
    // The clock is read before the post-call step adds its microsecond, so a call made at time 0
    // is logged at 0.
    g_events.push_back({current_id(), arg(c, 0), kernel().now()});
    result(c, 0);
}
void test_delay(CpuContext& c) {
    // Stored before the delay, while the calling thread still has the processor.
    result(c, 0);
    kernel().delay_current(arg(c, 0));
}
// Waits for the vertical blank with the timeout pointer in a0 (0 for none).
void test_wait_vblank(CpuContext& c) {
    // No result is set here. The end of the wait supplies v0, as the timed-out wait further down
    // shows by logging it.
    kernel().block_current(WaitReason::Vblank, 0, arg(c, 0));
}
// Waits on the object in a0 without any timeout, as a wait object's call would.
void test_wait_object(CpuContext& c) {
    Kernel& k = kernel();
    // The thread joins the queue before it blocks, because block_current only gets the object's
    // id; a timeout or a termination must later take the entry out again.
    if (Waitable* object = k.find<Waitable>(arg(c, 0))) object->waiters.push_back(current_id());
    k.block_current(WaitReason::Semaphore, arg(c, 0), 0);
}

class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_events.clear();
        register_hle("tessaraTestLog", test_log);
        register_hle("tessaraTestDelay", test_delay);
        register_hle("tessaraTestWaitVblank", test_wait_vblank);
        register_hle("tessaraTestWaitObject", test_wait_object);
        // This hook is the post-call step: it moves the clock on and lets a thread that has just
        // become due take the processor. The tests' expected times depend on it.
        install_hooks(nullptr, [](CpuContext&) { kernel().after_system_call(); });
        log_ = code_.stub("tessaraTestLog");
        delay_ = code_.stub("tessaraTestDelay");
        wait_vblank_ = code_.stub("tessaraTestWaitVblank");
        wait_object_ = code_.stub("tessaraTestWaitObject");
    }
    // Runs before the members are destroyed, so the hook is gone before the kernel it would call.
    void TearDown() override { install_hooks(nullptr, nullptr); }

    // A function that returns 0 at once, loaded as the only code.
    uint32_t load_empty_function() {
        const uint32_t entry = code_.begin_function();
        code_.end_function(0);
        EXPECT_TRUE(code_.load());
        return entry;
    }

    // The thread is only made ready; its code first runs in the next run_slice. The reference dies
    // with the thread, so copy the id before deleting it.
    Thread& started(const char* name, uint32_t entry, uint32_t priority) {
        Thread* thread = kernel_.create_thread(name, entry, priority, 0x1000, 0, 0);
        EXPECT_NE(thread, nullptr);
        EXPECT_EQ(kernel_.start_thread(*thread, 0, 0), 0u);
        return *thread;
    }

    // Declared first, so it is already the process-wide kernel when the other members are built
    // and is destroyed after them.
    Kernel kernel_;
    Assembler code_;
    uint32_t log_ = 0, delay_ = 0, wait_vblank_ = 0, wait_object_ = 0;
};

TEST_F(KernelTest, IdsStartAt0x100AndAreNeverReused) {
    auto& first = kernel_.add_object(std::make_unique<FakeModule>());
    auto& second = kernel_.add_object(std::make_unique<FakeModule>());
    EXPECT_EQ(first.id, 0x100u);
    EXPECT_EQ(second.id, 0x101u);
    kernel_.remove_object(0x101);
    EXPECT_EQ(kernel_.find<FakeModule>(0x101), nullptr);
    // 0x101 has just been freed, yet the next id is 0x102. Memory blocks draw from the same
    // counter, which gives 0x103 below.
    EXPECT_EQ(kernel_.add_object(std::make_unique<FakeModule>()).id, 0x102u);
    MemBlock* block = kernel_.alloc_block(1, false, "b", std::nullopt, 256);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->id, 0x103u);
}

TEST_F(KernelTest, RemovingABlockOrAThreadGivesBackItsMemory) {
    const uint32_t block = kernel_.alloc_block(0x1000, false, "b", std::nullopt, 256)->id;
    const uint32_t thread = kernel_.create_thread("t", 0, 0x20, 0x1000, 0, 0)->id;
    kernel_.remove_object(block);
    kernel_.remove_object(thread);
    EXPECT_EQ(kernel_.objects().size(), 0u);
    EXPECT_TRUE(kernel_.threads().empty());
    // One range, not merely the right total: the freed block and the freed stack must have merged
    // with the free memory between them.
    const std::vector<FreeRange> whole = {{kUserMemoryStart, kUserMemorySize}};
    EXPECT_EQ(kernel_.free_list(), whole);
}

TEST_F(KernelTest, LookupsAreTyped) {
    const uint32_t module = kernel_.add_object(std::make_unique<FakeModule>()).id;
    const uint32_t queue = kernel_.add_object(std::make_unique<Waitable>()).id;
    EXPECT_NE(kernel_.find<FakeModule>(module), nullptr);
    EXPECT_EQ(kernel_.find<MemBlock>(module), nullptr);
    EXPECT_EQ(kernel_.find_thread(module), nullptr);
    // An object is found by its own type or a base of it: the queue answers to Waitable and
    // Object, while the module is no Waitable.
    EXPECT_EQ(kernel_.find<Waitable>(module), nullptr);
    EXPECT_NE(kernel_.find<Waitable>(queue), nullptr);
    EXPECT_NE(kernel_.find<Object>(queue), nullptr);
    EXPECT_EQ(kernel_.find<Object>(0x7777), nullptr);
}

TEST_F(KernelTest, ConstructionSetsTheProcessWidePointerAndDestructionClearsIt) {
    EXPECT_EQ(kernel_or_null(), &kernel_);
    {
        Kernel other;
        EXPECT_EQ(kernel_or_null(), &other);
    }
    // The inner kernel's destructor clears the pointer and does not put the outer kernel back, so
    // kernels do not nest and kernel_ is no longer the current one from here on.
    EXPECT_EQ(kernel_or_null(), nullptr);
}

TEST_F(KernelTest, CreateThreadRoundsTheStackAndTakesItFromTheHighEnd) {
    struct Case {
        uint64_t asked;
        uint32_t size;
    };
    // Sizes go up to a multiple of 256 with a minimum of 512: 513 becomes 768, and 0x1001 becomes
    // 0x1100. Each stack must sit directly below the one before.
    const Case cases[] = {{0, 512}, {100, 512}, {512, 512}, {513, 768}, {0x1001, 0x1100}};
    uint32_t top = kUserMemoryEnd;
    for (const Case& c : cases) {
        Thread* thread = kernel_.create_thread("t", 0, 0x20, c.asked, 0, 0);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(thread->stack_size, c.size) << c.asked;
        EXPECT_EQ(thread->stack_top, top);
        EXPECT_EQ(thread->stack_base, top - c.size);
        EXPECT_EQ(thread->state, ThreadState::Dormant);
        top = thread->stack_base;
    }
    EXPECT_EQ(kernel_.create_thread("huge", 0, 0x20, uint64_t{kUserMemorySize} + 1, 0, 0), nullptr);
    // Rounded up in 32 bits this size would wrap to 0 and pass as the minimum stack, so the size
    // has to stay 64 bits wide until it is checked.
    EXPECT_EQ(kernel_.create_thread("huge", 0, 0x20, 0xFFFFFF80, 0, 0), nullptr);
}

TEST_F(KernelTest, StartThreadLaysOutItsStack) {
    const uint32_t entry = load_empty_function();
    Thread* thread = kernel_.create_thread("layout", entry, 0x20, 0x1000, 0, 0x1234);
    ASSERT_NE(thread, nullptr);
    const uint32_t top = thread->stack_top;
    // Fills the top 256 bytes with a pattern, so that the zero and the thread id read back later
    // must have been written by start_thread.
    for (uint32_t a = top - 256; a < top; a += 4) write32(a, 0xDEADBEEF);
    const char text[] = "seventeen bytes!";  // 17 with its zero
    copy_to_guest(kScratch, text, sizeof text);
    ASSERT_EQ(kernel_.start_thread(*thread, sizeof text, kScratch), 0u);

    // From the top down come a 256-byte block, then the arguments, whose 17 bytes take 32, then 64
    // bytes more before sp. That puts the arguments at top - 288 and sp at top - 352.
    const uint32_t arguments = top - 256 - 32;
    EXPECT_EQ(thread->context.gpr[reg::a0], sizeof text);
    EXPECT_EQ(thread->context.gpr[reg::a1], arguments);
    EXPECT_EQ(thread->context.gpr[reg::sp], arguments - 64);
    EXPECT_EQ(thread->context.gpr[26], top - 256);
    EXPECT_EQ(thread->context.gpr[reg::gp], 0x1234u);
    EXPECT_EQ(thread->context.gpr[reg::ra], 0u);
    EXPECT_EQ(thread->context.pc, thread->entry);
    EXPECT_EQ(thread->context.vfpu_control[0], 0xE4u);
    EXPECT_EQ(thread->context.vfpu_control[3], 0x3Fu);
    EXPECT_EQ(thread->context.fcr31, 0x00000E00u);
    EXPECT_EQ(read32(top - 64), thread->id);
    EXPECT_EQ(read32(top - 4), 0u);
    EXPECT_EQ(read_guest_string(arguments, 31), "seventeen bytes!");
    EXPECT_EQ(thread->state, ThreadState::Ready);
    EXPECT_EQ(kernel_.ready_queue().back(), thread->id);
    // The thread is ready, no longer dormant, so a second start is refused.
    EXPECT_EQ(kernel_.start_thread(*thread, 0, 0), kErrorNotDormant);
}

// A restarted thread starts afresh: whatever its last run left in fcr31 is gone.
TEST_F(KernelTest, EveryStartBeginsWithTheConsolesFcr31) {
    const uint32_t entry = load_empty_function();
    Thread* thread = kernel_.create_thread("fpu", entry, 0x20, 0x1000, 0, 0);
    ASSERT_NE(thread, nullptr);
    // Set by hand in place of a first run. The condition flag is a field of its own, so it has to
    // be reset along with fcr31.
    thread->context.fcr31 = 0x01000003;
    thread->context.fpu_condition = true;
    ASSERT_EQ(kernel_.start_thread(*thread, 0, 0), 0u);
    EXPECT_EQ(thread->context.fcr31, 0x00000E00u);
    EXPECT_FALSE(thread->context.fpu_condition);
}

TEST_F(KernelTest, ArgumentsLargerThanTheStackLessItsReserveAreRefused) {
    const uint32_t entry = load_empty_function();
    Thread* thread = kernel_.create_thread("small", entry, 0x20, 512, 0, 0);
    ASSERT_NE(thread, nullptr);
    // Both sides of the limit: one byte too many is refused and leaves the thread dormant, which
    // is why the exact fit can still be started afterwards.
    EXPECT_EQ(kernel_.start_thread(*thread, 512 - kStackArgumentReserve + 1, kScratch),
              kErrorIllegalArgument);
    EXPECT_EQ(thread->state, ThreadState::Dormant);
    EXPECT_EQ(kernel_.start_thread(*thread, 512 - kStackArgumentReserve, kScratch), 0u);
}

TEST_F(KernelTest, ASliceWithNothingToRunAdvancesOneVblank) {
    int ticks = 0;
    kernel_.add_vblank_listener([&] { ++ticks; });
    // With no thread to run, the clock jumps straight to the next vertical blank, and the listener
    // is called once for it.
    EXPECT_EQ(kernel_.run_slice(kVblankPeriodUs), SliceResult::SliceDone);
    EXPECT_EQ(kernel_.now(), kVblankPeriodUs);
    EXPECT_EQ(kernel_.vblank_count(), 1u);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(kernel_.run_slice(kVblankPeriodUs), SliceResult::SliceDone);
    EXPECT_EQ(kernel_.vblank_count(), 2u);
    EXPECT_EQ(ticks, 2);
}

TEST_F(KernelTest, ThreadsWaitingForeverEndTheRunOnlyAfterTheGraceSlices) {
    const uint32_t queue = kernel_.add_object(std::make_unique<Waitable>()).id;
    const uint32_t entry = code_.begin_function();
    code_.call(wait_object_, queue);
    code_.end_function(0);
    ASSERT_TRUE(code_.load());
    started("stuck", entry, 0x20);
    // Slices 1 to kHopelessSlices - 1 still end normally; the one after the loop reaches the limit
    // and reports AllWaiting.
    for (int i = 1; i < Kernel::kHopelessSlices; ++i) {
        ASSERT_EQ(kernel_.run_slice(kVblankPeriodUs), SliceResult::SliceDone) << i;
    }
    EXPECT_EQ(kernel_.now(), (Kernel::kHopelessSlices - 1) * kVblankPeriodUs);
    EXPECT_EQ(kernel_.run_slice(kVblankPeriodUs), SliceResult::AllWaiting);
    // The queue is the first object made, hence 0x0100, and it has no name, hence the empty
    // quotes.
    EXPECT_NE(kernel_.thread_dump().find("waiting  for semaphore 0x0100 ''"), std::string::npos);
}

TEST_F(KernelTest, AWakeSourceKeepsTheRunGoing) {
    kernel_.add_wake_source([] { return true; });
    // Twice the limit, so that a run that was only ended later than usual would be caught too.
    for (int i = 0; i < 2 * Kernel::kHopelessSlices; ++i) {
        ASSERT_EQ(kernel_.run_slice(kVblankPeriodUs), SliceResult::SliceDone);
    }
}

TEST_F(KernelTest, DelayedThreadsKeepTheRunGoing) {
    const uint32_t entry = code_.begin_function();
    const uint32_t loop = code_.here();
    // One second is far longer than a slice, so many slices pass without any guest code running.
    // The pending wake time alone must keep the run from counting as hopeless.
    code_.call(delay_, 1000000);
    code_.jump(loop);
    ASSERT_TRUE(code_.load());
    started("sleepy", entry, 0x20);
    for (int i = 0; i < 2 * Kernel::kHopelessSlices; ++i) {
        ASSERT_EQ(kernel_.run_slice(kVblankPeriodUs), SliceResult::SliceDone);
    }
}

TEST_F(KernelTest, EqualPrioritiesRunInQueueOrderAndTheUrgentFirst) {
    // Each thread logs, delays 0 and logs again.
    const uint32_t entry = code_.begin_function();
    code_.call(log_, 1);
    code_.call(delay_, 0);
    code_.call(log_, 2);
    code_.end_function(0);
    ASSERT_TRUE(code_.load());
    const uint32_t a = started("a", entry, 0x30).id;
    const uint32_t b = started("b", entry, 0x30).id;
    const uint32_t urgent = started("urgent", entry, 0x10).id;
    EXPECT_EQ(kernel_.run_slice(kVblankPeriodUs), SliceResult::SliceDone);
    // The urgent thread's 1 us delay runs out in the post-call step of a's first call, which
    // hands the processor straight back to it; a and b take turns after that.
    const std::vector<Event> expected = {
        {urgent, 1, 0}, {a, 1, 1}, {urgent, 2, 3}, {b, 1, 4}, {a, 2, 6}, {b, 2, 8},
    };
    // Each call adds 1 us once it is done. The urgent thread logs at 0, delays at 1 until 2, and
    // logs again at 3 after the delay's own microsecond. It ends at 4, where a, pushed aside
    // earlier, resumes ahead of b and delays until 5. Then b logs at 4 and delays from 5 until 6.
    // Back from its delay, a logs at 6 and ends at 7, so b returns at 8.
    EXPECT_EQ(g_events, expected);
    EXPECT_EQ(kernel_.find_thread(a)->state, ThreadState::Dormant);
}

TEST_F(KernelTest, VblankWaitersWakeAtTheTickWithTheirRemainingTime) {
    const uint32_t entry = code_.begin_function();
    code_.call(wait_vblank_, kScratch);
    code_.call(log_, 0);
    code_.end_function(0);
    ASSERT_TRUE(code_.load());
    // The timeout must be longer than one vblank period, or the wait would time out before the
    // tick.
    write32(kScratch, 20000);
    started("vblank", entry, 0x20);
    // The tick ends the first slice; the woken thread runs in the next one.
    EXPECT_EQ(kernel_.run_slice(kVblankPeriodUs), SliceResult::SliceDone);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(kernel_.run_slice(kVblankPeriodUs), SliceResult::SliceDone);
    ASSERT_EQ(g_events.size(), 1u);
    // The thread wakes at the tick, and the extra microsecond is the cost of the wait call itself.
    // The unused part of the timeout is written back to the word it came from.
    EXPECT_EQ(g_events[0].time, kVblankPeriodUs + 1);
    EXPECT_EQ(read32(kScratch), 20000u - kVblankPeriodUs);
}

TEST_F(KernelTest, AWaitThatTimesOutLeavesItsQueueAndWritesZero) {
    const uint32_t queue = kernel_.add_object(std::make_unique<Waitable>()).id;
    register_hle("tessaraTestTimedWait", [](CpuContext& c) {
        Kernel& k = kernel();
        k.find<Waitable>(arg(c, 0))->waiters.push_back(k.current_thread()->id);
        k.block_current(WaitReason::Semaphore, arg(c, 0), kScratch);
    });
    const uint32_t timed_wait = code_.stub("tessaraTestTimedWait");
    const uint32_t entry = code_.begin_function();
    code_.call(timed_wait, queue);
    // The wait's result has to go from v0 to a0 at run time, so the log call is written out by
    // hand. The nop fills the delay slot of the jump.
    code_.emit(test_asm::move(test_asm::a0, test_asm::v0));
    code_.emit(test_asm::jal(log_));
    code_.emit(test_asm::nop);
    code_.end_function(0);
    ASSERT_TRUE(code_.load());
    write32(kScratch, 5000);
    started("timed", entry, 0x20);
    kernel_.run_slice(kVblankPeriodUs);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].value, kErrorWaitTimeout);
    // Blocked at 0, timed out at 5000, plus 1 us for the call.
    EXPECT_EQ(g_events[0].time, 5000u + 1);
    EXPECT_EQ(read32(kScratch), 0u);
    EXPECT_TRUE(kernel_.find<Waitable>(queue)->waiters.empty());
}

TEST_F(KernelTest, TerminateTakesAWaiterOutOfItsQueueAndTheReadyQueue) {
    const uint32_t queue = kernel_.add_object(std::make_unique<Waitable>()).id;
    const uint32_t entry = code_.begin_function();
    code_.call(wait_object_, queue);
    code_.end_function(0);
    ASSERT_TRUE(code_.load());
    Thread& waiter = started("waiter", entry, 0x20);
    // Lets the waiter run and block before the second thread exists, so that the second one is
    // still in the ready queue when it is terminated.
    kernel_.run_slice(1);
    Thread& ready = started("ready", entry, 0x30);
    ASSERT_EQ(waiter.state, ThreadState::Waiting);
    ASSERT_EQ(kernel_.find<Waitable>(queue)->waiters.size(), 1u);
    kernel_.terminate(waiter, false);
    EXPECT_EQ(waiter.state, ThreadState::Dormant);
    EXPECT_TRUE(kernel_.find<Waitable>(queue)->waiters.empty());
    // Copied first, because terminating with true also deletes the thread and leaves the reference
    // dangling.
    const uint32_t ready_id = ready.id;
    kernel_.terminate(ready, true);
    EXPECT_EQ(kernel_.find_thread(ready_id), nullptr);
    for (uint32_t id : kernel_.ready_queue()) EXPECT_NE(id, ready_id);
}

TEST_F(KernelTest, DeletingAThreadFreesItsStack) {
    Thread* thread = kernel_.create_thread("gone", 0, 0x20, 0x1000, 0, 0);
    ASSERT_NE(thread, nullptr);
    const uint32_t id = thread->id;
    kernel_.delete_thread(*thread);
    EXPECT_EQ(kernel_.find_thread(id), nullptr);
    EXPECT_TRUE(kernel_.threads().empty());
    const std::vector<FreeRange> whole = {{kUserMemoryStart, kUserMemorySize}};
    EXPECT_EQ(kernel_.free_list(), whole);
}

TEST_F(KernelTest, DeletingAThreadLeavesANewBlockInItsFreedStackAlone) {
    Thread* thread = kernel_.create_thread("freed", 0, 0x20, 0x1000, 0, 0);
    ASSERT_NE(thread, nullptr);
    const uint32_t stack = thread->stack_base;
    // Frees the stack behind the thread's back and puts another block at the same address.
    // Deleting the thread must then not free whatever block now lies there.
    kernel_.free_block(stack);
    MemBlock* other = kernel_.alloc_block(0x1000, false, "other", stack, 256);
    ASSERT_NE(other, nullptr);
    const uint32_t other_id = other->id;
    kernel_.delete_thread(*thread);
    EXPECT_NE(kernel_.find<MemBlock>(other_id), nullptr);
    // Asks for the same range again: the refusal shows that the memory is still taken, not just
    // that the object still exists.
    EXPECT_EQ(kernel_.alloc_block(0x1000, false, "again", stack, 256), nullptr);
}

TEST_F(KernelTest, ThreadDumpNamesStatesAndWaits) {
    const uint32_t entry = code_.begin_function();
    code_.call(delay_, 100000);
    code_.end_function(0);
    ASSERT_TRUE(code_.load());
    Thread& sleeper = started("sleeper", entry, 0x20);
    Thread* idle = kernel_.create_thread("idle", entry, 0x7E, 0x1000, 0, 0);
    // Long enough for the sleeper to enter its delay and far too short for the delay to end. The
    // idle thread was never started, so its pc and ra are zero.
    kernel_.run_slice(10);
    const std::string dump = kernel_.thread_dump();
    char line[200];
    std::string expected = "threads:\n";
    std::snprintf(line, sizeof line,
                  "  0x%04X %-24s prio 0x20  waiting  for delay  (pc 0x%08X ra 0x%08X)\n",
                  sleeper.id, "sleeper", sleeper.context.pc, sleeper.context.gpr[reg::ra]);
    expected += line;
    std::snprintf(line, sizeof line,
                  "  0x%04X %-24s prio 0x7E  dormant   (pc 0x00000000 ra 0x00000000)\n", idle->id,
                  "idle");
    expected += line;
    EXPECT_EQ(dump, expected);
}

}  // namespace
}  // namespace psp::hle
