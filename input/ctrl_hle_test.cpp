/*
 * Calls the controller functions by NID with a hand-filled register context, then reads the
 * records back from guest memory and compares them field by field. The pacing test instead
 * assembles a small guest program and runs it on a kernel thread, because a waiting read needs a
 * thread to suspend. The published controls and the last read's vblank are globals of the tested
 * code, so the main fixture resets both before a test body runs. The death test builds its own
 * kernel inside a child process.
 */
#include "input/ctrl_hle.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <vector>

#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "diag/crash_handler.h"
#include "input/bindings.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"
#include "kernel/test_code.h"
#include "loader/nid.h"

namespace psp::hle {
namespace {

using test_code::Assembler;

constexpr uint32_t kBuffer = 0x09000000;
// No byte is zero, so a word overwritten by a zero time stamp cannot pass for untouched.
constexpr uint32_t kFill = 0xA5A5A5A5;

// Bytes 10 to 15 are folded into one flag, so a single equality covers all 16 bytes of a record.
struct Record {
    uint32_t time, buttons;
    uint8_t x, y;
    bool tail_zero;
    bool operator==(const Record&) const = default;
};

Record record_at(uint32_t address) {
    bool zero = true;
    for (uint32_t i = 10; i < kCtrlRecordSize; ++i) zero = zero && read8(address + i) == 0;
    return {read32(address), read32(address + 4), read8(address + 8), read8(address + 9), zero};
}

void fill(uint32_t address, uint32_t words) {
    for (uint32_t i = 0; i < words; ++i) write32(address + 4 * i, kFill);
}

// Needs no guest thread, because a peek does not block.
uint32_t peek(uint32_t buffer, uint32_t count) {
    CpuContext c{};
    c.gpr[reg::a0] = buffer;
    c.gpr[reg::a1] = count;
    call_hle(c, nid_of("sceCtrlPeekBufferPositive"));
    return c.gpr[reg::v0];
}

class CtrlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        register_ctrl();
        publish_controls(0, 128, 128);
    }
    Kernel kernel_;
};

TEST_F(CtrlTest, SamplingSettersDoNothingAndReturn0) {
    for (const char* name : {"sceCtrlSetSamplingCycle", "sceCtrlSetSamplingMode"}) {
        CpuContext c{};
        c.gpr[reg::a0] = 5;
        // Starts non-zero, so a 0 afterwards must have been written by the function.
        c.gpr[reg::v0] = 0x1234;
        call_hle(c, nid_of(name));
        EXPECT_EQ(c.gpr[reg::v0], 0u) << name;
    }
}

TEST_F(CtrlTest, NoDevicesGiveTheKeyboardsButtonsAndACentredStick) {
    InputSample sample;  // what a poll with no pads leaves
    sample.keys.set('Z');
    sample.keys.set(13);
    publish_controls(buttons_from_sample(default_bindings(), sample), sample.stick_x,
                     sample.stick_y);
    EXPECT_EQ(peek(kBuffer, 1), 1u);
    // Z gives 0x4000 and key 13 gives 0x0008; the time is 0 because the kernel has not run a slice
    // yet.
    EXPECT_EQ(record_at(kBuffer), (Record{0, 0x4008, 128, 128, true}));
}

TEST_F(CtrlTest, CountsWriteThatManyIdenticalRecordsWithinTheBound) {
    struct Case {
        uint32_t count;
        uint32_t written;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {3, 3}, {64, 64}, {65, 64}, {0xFFFFFFFF, 64}};
    publish_controls(0x8021, 255, 3);
    for (const Case& c : cases) {
        // One record more than the bound, 4 * 65 = 260 words, so the word after record 64 has a
        // known value when the count is clamped.
        fill(kBuffer, 4 * (kCtrlMaxRecords + 1));
        EXPECT_EQ(peek(kBuffer, c.count), c.written) << c.count;
        for (uint32_t i = 0; i < c.written; ++i) {
            EXPECT_EQ(record_at(kBuffer + i * kCtrlRecordSize), (Record{0, 0x8021, 255, 3, true}))
                << c.count << " record " << i;
        }
        EXPECT_EQ(read32(kBuffer + c.written * kCtrlRecordSize), kFill) << c.count;
    }
}

TEST_F(CtrlTest, TheTimeStampIsTheLowWordOfGuestTimeAtTheCall) {
    kernel_.run_slice(kVblankPeriodUs);
    EXPECT_EQ(peek(kBuffer, 1), 1u);
    EXPECT_EQ(record_at(kBuffer).time, static_cast<uint32_t>(kernel_.now()));
    // Keeps the time comparison from passing with 0 on both sides.
    EXPECT_NE(kernel_.now(), 0u);
}

TEST_F(CtrlTest, MirroredAddressesReachTheSameMemory) {
    publish_controls(0x0001, 7, 9);
    // The buffer becomes 0x49000000, and the second record is then found through 0x09000010.
    EXPECT_EQ(peek(0x40000000 | kBuffer, 2), 2u);
    EXPECT_EQ(record_at(kBuffer + kCtrlRecordSize), (Record{0, 0x0001, 7, 9, true}));
}

// The reads log the vblank count each sees through the test stub.
std::vector<uint64_t> g_seen;
void log_vblank(CpuContext& c) {
    g_seen.push_back(kernel().vblank_count());
    result(c, 0);
}

TEST_F(CtrlTest, ASecondReadInTheSameFrameWaitsForTheNextVblank) {
    g_seen.clear();
    register_hle("tessaraTestLogVblank", log_vblank);
    install_hooks(nullptr, [](CpuContext&) { kernel().after_system_call(); });
    Assembler code;
    const uint32_t read = code.stub("sceCtrlReadBufferPositive");
    const uint32_t peek_stub = code.stub("sceCtrlPeekBufferPositive");
    const uint32_t log = code.stub("tessaraTestLogVblank");
    const uint32_t entry = code.begin_function();
    code.load_immediate(test_asm::a1, 1);
    code.call(read, kBuffer);  // the first read of the run does not wait
    code.call(log, 0);
    code.call(peek_stub, kBuffer);  // a peek never waits
    code.call(log, 0);
    code.load_immediate(test_asm::a1, 1);
    code.call(read, kBuffer);
    code.call(log, 0);
    code.load_immediate(test_asm::a1, 1);
    // A separate record, so the stamp of the second read survives for its own check.
    code.call(read, kBuffer + kCtrlRecordSize);
    code.call(log, 0);
    code.end_function(0);
    ASSERT_TRUE(code.load());
    Thread* thread = kernel_.create_thread("reader", entry, 0x20, 0x1000, 0, 0);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(kernel_.start_thread(*thread, 0, 0), 0u);
    // The reader needs two vblanks to get through its waits; the other slices leave it room to
    // finish.
    for (int i = 0; i < 4; ++i) kernel_.run_slice(kVblankPeriodUs);
    install_hooks(nullptr, nullptr);

    // The first read and the peek run at vblank 0. The second read finds the stored count equal to
    // 0, waits and stores 1; the third finds 1 and waits for 2.
    EXPECT_EQ(g_seen, (std::vector<uint64_t>{0, 0, 1, 2}));
    // Written after the wait: the stamp is the time of the tick that woke the reader.
    EXPECT_GE(record_at(kBuffer).time, kVblankPeriodUs);
    EXPECT_GE(record_at(kBuffer + kCtrlRecordSize).time, 2 * kVblankPeriodUs);
}

class CtrlDeathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // This style starts the test binary afresh for the child, so SetUp runs there too and
        // reserves its own guest memory.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(reserve_guest_memory());
    }
};

void peek_past_main_memory() {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    install_crash_handler(nullptr);
    Kernel k;
    register_ctrl();
    // Eight of the 16 bytes fit: the record would end at 0x0C000008, and 0x0C000000 is the first
    // address outside.
    peek(0x0BFFFFF8, 1);
}

// Records that would run off main memory are the guest fault, not a host write.
TEST_F(CtrlDeathTest, ABufferLeavingGuestMemoryEndsTheRun) {
    EXPECT_EXIT(peek_past_main_memory(), ::testing::ExitedWithCode(3),
                "invalid guest address 0x0C000000");
}

}  // namespace
}  // namespace psp::hle
