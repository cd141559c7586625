// The command processor on hand-written lists, and the sceGe functions through the gate.

#include "gpu/ge.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "cpu/cpu_context.h"
#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "gpu/display.h"
#include "gpu/ge_backend.h"
#include "loader/nid.h"

namespace psp {
namespace {

// Runs hand-assembled command words from guest memory through the GE and checks what they leave
// behind: registers, the list table, guest calls, backend events and log lines. A test writes
// words with ListWriter and queues them by name through the function gate. The list runs inside
// that call, up to its end or its stall address, so results can be checked as soon as it returns.
// Guest functions are not executed: a hook in the fixture notes them and may act in their place.
// The last test checks nothing and writes starting inputs for a fuzzer instead.
constexpr uint32_t kList = 0x08900000;
// Lies 0x80000 bytes above kList, inside the 1 MiB that SetUp clears, so data areas also start as
// zeros.
constexpr uint32_t kData = 0x08980000;
constexpr uint32_t kInvalid = 0x80000100;

// The command number fills the top byte and the parameter is cut to 24 bits, so a whole address
// may be passed: word(0x01, 0x08900010) gives 0x01900010. The lost top byte has to reach the GE
// another way, such as a base command.
uint32_t word(uint32_t number, uint32_t p = 0) {
    return number << 24 | (p & 0xFFFFFF);
}

// The float a matrix or weight command carries: the top 24 bits of its pattern.
uint32_t float_parameter(float value) {
    // 1.0f has the pattern 0x3F800000 and becomes 0x3F8000. The lowest 8 mantissa bits are lost,
    // so only values that have zeros there come back unchanged; the tests use such values and can
    // compare exactly.
    return std::bit_cast<uint32_t>(value) >> 8;
}

// Writes list words one after another.
struct ListWriter {
    // Guest address of the next word to write. Nothing checks it against other lists, so writers
    // must be started far enough apart.
    uint32_t next;

    // Returns the address of the word just written, which tests use as a stall address or as the
    // expected origin.
    uint32_t add(uint32_t number, uint32_t p = 0) {
        write32(next, word(number, p));
        next += 4;
        return next - 4;
    }
    // Takes finished words instead of a number and a parameter. Braces choose this overload even
    // for one value: add({w}) stores w unchanged, while add(w) would treat w as a command number
    // and shift it.
    void add(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            write32(next, w);
            next += 4;
        }
    }
};

// Logs calls as text in the order they arrive, so a test can compare one whole sequence. Draws
// leave no entry. A backend is local to its test while the GE belongs to the fixture, so tests
// detach it before they return.
struct RecordingBackend final : GeBackend {
    std::vector<std::string> events;
    void begin_list() override { events.push_back("begin"); }
    void flush() override { events.push_back("flush"); }
    void sync_vram() override { events.push_back("sync"); }
    void draw_triangles(const DrawState&, const ScreenVertex*, uint32_t) override {}
    void draw_lines(const DrawState&, const ScreenVertex*, uint32_t) override {}
    void draw_points(const DrawState&, const ScreenVertex*, uint32_t) override {}
    // Only the block's size and pixel size are logged, as in "transfer 3x2x4"; addresses and
    // strides have to be checked through guest memory.
    void block_transfer(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                        uint32_t, uint32_t width, uint32_t height, uint32_t bytes) override {
        events.push_back("transfer " + std::to_string(width) + "x" + std::to_string(height) + "x" +
                         std::to_string(bytes));
    }
    void memory_written(uint32_t address, uint32_t size) override {
        events.push_back("written " + std::to_string(address) + " " + std::to_string(size));
    }
};

struct GuestCall {
    uint32_t address, a0, a1;
    bool operator==(const GuestCall&) const = default;
};

class GeTest : public testing::Test {
  protected:
    // Memory must be reserved before guest_pointer is used, hence the assertion first. The clear
    // covers both kList and kData, so words of an earlier test cannot be run or read by this one.
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        std::memset(guest_pointer(kList), 0, 0x100000);
        hle::register_ge();
        hle::register_display();
        // The call is noted before on_call runs, so the action already finds it in `calls`. The
        // action may queue further lists, which enters the GE again from inside a running list.
        ge.guest_call = [this](uint32_t address, uint32_t a0, uint32_t a1) {
            calls.push_back({address, a0, a1});
            if (on_call) on_call();
        };
    }

    // Arguments go into consecutive registers from a0 and the result is read from v0, as a guest
    // caller would see it. The function is found by the NID of its name, so it must have been
    // registered beforehand.
    static uint32_t call(const char* function, std::initializer_list<uint32_t> args = {}) {
        CpuContext c;
        int index = 0;
        for (uint32_t value : args) c.gpr[reg::a0 + index++] = value;
        call_hle(c, nid_of(function));
        return c.gpr[reg::v0];
    }

    // A callback entry: signal function 0x100, argument 0x11; finish function 0x200, argument 0x22.
    uint32_t set_callback() {
        const uint32_t entry = kData + 0x7000;
        write32(entry, 0x100);
        write32(entry + 4, 0x11);
        write32(entry + 8, 0x200);
        write32(entry + 12, 0x22);
        return call("sceGeSetCallback", {entry});
    }

    // A stall of 0 means the list runs without stopping, and 0xFFFFFFFF is read as callback id -1,
    // meaning no callback.
    uint32_t enqueue(uint32_t start, uint32_t stall = 0, uint32_t callback = 0xFFFFFFFF) {
        return call("sceGeListEnQueue", {start, stall, callback, 0});
    }

    Ge ge;
    std::vector<GuestCall> calls;
    std::function<void()> on_call;
};

TEST_F(GeTest, VideoMemoryAddressAndSize) {
    EXPECT_EQ(call("sceGeEdramGetAddr"), 0x04000000u);
    EXPECT_EQ(call("sceGeEdramGetSize"), 0x00200000u);
}

// The stall is exclusive: with it on the second word, the first store runs and the second does
// not. Moving it past the end command lets the list finish.
TEST_F(GeTest, StallAtStartRunsNothingUntilMoved) {
    ListWriter list{kList};
    list.add(0x80, 1);
    const uint32_t stop = list.add(0x81, 2);
    list.add(0x0F);
    const uint32_t end = list.add(0x0C);
    // The start carries the 0x40000000 bit of the uncached mirror while the stall address does
    // not; the list must still see that it stands at its stall.
    const uint32_t id = enqueue(kList | 0x40000000, kList);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(ge.registers[0x80], 0u);
    EXPECT_EQ(call("sceGeListSync", {id, 0}), 3u);
    EXPECT_EQ(call("sceGeListUpdateStallAddr", {id, stop}), 0u);
    EXPECT_EQ(ge.registers[0x80], 1u);
    EXPECT_EQ(ge.registers[0x81], 0u);
    // Mode 0 returns 0 although the list is still stalled; mode 1 reports the state, 3 here and 0
    // once the list is done.
    EXPECT_EQ(call("sceGeDrawSync", {0}), 0u);
    EXPECT_EQ(call("sceGeDrawSync", {1}), 3u);
    EXPECT_EQ(call("sceGeListUpdateStallAddr", {id, end + 4}), 0u);
    EXPECT_EQ(ge.registers[0x81], 2u);
    EXPECT_EQ(call("sceGeListSync", {id, 0}), 0u);
    EXPECT_EQ(call("sceGeDrawSync", {1}), 0u);
    // A done list does not run again, whatever its stall.
    ge.registers[0x81] = 0;
    // Stall 0 would let an unfinished list run to its end and store 2 again, so the register
    // staying zero shows the list was left alone.
    EXPECT_EQ(call("sceGeListUpdateStallAddr", {id, 0}), 0u);
    EXPECT_EQ(ge.registers[0x81], 0u);
}

TEST_F(GeTest, UnknownListsAndNullAddressFail) {
    EXPECT_EQ(enqueue(0), kInvalid);
    EXPECT_EQ(call("sceGeListEnQueueHead", {0, 0, 0, 0}), kInvalid);
    EXPECT_EQ(call("sceGeListUpdateStallAddr", {7, 0}), kInvalid);
    EXPECT_EQ(call("sceGeListSync", {7, 0}), kInvalid);
    // Unlike the list functions above, these succeed with nothing to act on, even for a callback
    // id that was never given out.
    EXPECT_EQ(call("sceGeBreak", {1}), 0u);
    EXPECT_EQ(call("sceGeContinue"), 0u);
    EXPECT_EQ(call("sceGeUnsetCallback", {42}), 0u);
}

TEST_F(GeTest, HeadAndTailBothRunAtOnce) {
    ListWriter list{kList};
    list.add(0x80, 5);
    list.add(0x0C);
    EXPECT_EQ(call("sceGeListEnQueueHead", {kList, 0, 0xFFFFFFFF, 0}), 1u);
    EXPECT_EQ(ge.registers[0x80], 5u);
    EXPECT_EQ(enqueue(kList), 2u);
    EXPECT_TRUE(ge.lists.at(1).done);
    EXPECT_TRUE(ge.lists.at(2).done);
}

// Subroutine i calls subroutine i + 1, then stores i + 1 in register 0x80 + i and returns; the
// seventeenth call (from subroutine 15) is skipped and subroutine 15 goes on after it.
TEST_F(GeTest, SixteenNestedCallsThenSkipped) {
    // Subroutines stand 0x100 bytes apart, ample for their three words. Calls carry only the low
    // 24 bits, and the base command supplies the 0x08 on top.
    const auto routine = [](uint32_t i) { return kList + 0x100 * (i + 1); };
    ListWriter list{kList};
    list.add(0x10, 0x080000);  // base 0x08000000
    list.add(0x0A, routine(0) & 0xFFFFFF);
    list.add(0x0C);
    for (uint32_t i = 0; i <= 16; ++i) {
        ListWriter sub{routine(i)};
        sub.add(0x0A, routine(i + 1) & 0xFFFFFF);
        sub.add(0x80 + i, i + 1);
        sub.add(0x0B);
    }
    const uint32_t id = enqueue(kList);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ge.registers[0x80 + i], i + 1) << i;
    // Subroutine 16 exists in memory, so a seventeenth call that was taken would leave 17 here.
    EXPECT_EQ(ge.registers[0x80 + 16], 0u);
    EXPECT_TRUE(ge.lists.at(id).done);
    EXPECT_TRUE(ge.lists.at(id).call_stack.empty());
}

// A return with an empty call stack falls through to the next command. Command 0x09 leaves its
// register at zero, whereas 0x07 and 0xFF keep their parameters.
TEST_F(GeTest, ReturnWithoutCallAndUnknownCommandsOnlyStore) {
    ListWriter list{kList};
    list.add(0x0B);
    list.add(0xFF, 0xABCDEF);
    list.add(0x07, 0x123);
    list.add(0x09, 0x456);
    list.add(0x0C);
    enqueue(kList);
    EXPECT_EQ(ge.registers[0xFF], 0xABCDEFu);
    EXPECT_EQ(ge.registers[0x07], 0x123u);
    EXPECT_EQ(ge.registers[0x09], 0u);
    EXPECT_TRUE(ge.lists.at(1).done);
}

// The vertex address is base + offset + parameter: 0x09000000 + 0x10000 + 0x1234 = 0x09011234.
// Command 0x14 then makes its own full address the offset, so the base is set to zero first or it
// would be added on top.
TEST_F(GeTest, BaseAndOffsetFormAddresses) {
    ListWriter list{kList};
    list.add(0x10, 0x090000);  // base 0x09000000
    list.add(0x13, 0x000100);  // offset 0x10000
    list.add(0x01, 0x001234);
    list.add(0x10, 0);
    const uint32_t origin = list.add(0x14);
    list.add(0x02, 0x000010);
    list.add(0x0C);
    enqueue(kList);
    EXPECT_EQ(ge.vertex_address, 0x09011234u);
    EXPECT_EQ(ge.index_address, origin + 0x10);
    EXPECT_EQ(ge.offset, origin);
    EXPECT_EQ(ge.registers[0x10], 0u);
    EXPECT_EQ(ge.registers[0x13], 0u);  // offset and address commands keep no register
    EXPECT_EQ(ge.registers[0x01], 0u);
}

// A jump through an offset set to "this command" is relative to the list.
TEST_F(GeTest, JumpRelativeToOrigin) {
    ListWriter list{kList};
    list.add(0x10, 0);
    list.add(0x14);      // offset = kList + 4
    list.add(0x08, 12);  // kList + 16
    list.add(0x80, 1);
    list.add(0x81, 2);
    list.add(0x0C);
    // The offset kList + 4 plus 12 lands on the fifth word, so the store to 0x80 at kList + 12 is
    // passed over.
    enqueue(kList);
    EXPECT_EQ(ge.registers[0x80], 0u);
    EXPECT_EQ(ge.registers[0x81], 2u);
}

struct SignalCase {
    const char* name;
    uint32_t behaviour;
    bool jumps;        // continues at the signalled address
    bool calls_guest;  // the signal function runs
};

class GeSignal : public GeTest, public testing::WithParamInterface<SignalCase> {};

// Signal then end: 0x10 jumps, 0x11 calls, 0x12 returns, others call the signal function; the
// list never finishes there.
TEST_P(GeSignal, ContinuesTheList) {
    const SignalCase& c = GetParam();
    const uint32_t id_callback = set_callback();
    // The target is split over two words: the signal's low 16 bits hold 0x0890 and the end's hold
    // 0x0800. For behaviours that call the signal function, the same 0x0890 is its first argument.
    const uint32_t target = kList + 0x800;
    ListWriter away{target};
    away.add(0x82, 1);
    // After a jump the call stack is empty, so this return does nothing and the next end closes
    // the list without a finish.
    away.add(0x0B);  // back after the end of the signal, when called
    away.add(0x0C);
    ListWriter list{kList};
    list.add(0x0E, c.behaviour << 16 | (target >> 16));
    list.add(0x0C, target & 0xFFFF);
    list.add(0x81, 3);
    list.add(0x0F, 0x12345);
    list.add(0x0C);
    const uint32_t id = enqueue(kList, 0, id_callback);
    const GeList& l = ge.lists.at(id);
    EXPECT_TRUE(l.done);
    EXPECT_EQ(ge.registers[0x82], c.jumps ? 1u : 0u);
    const bool returned = c.behaviour != 0x10;  // a jump ends in `away`
    EXPECT_EQ(ge.registers[0x81], returned ? 3u : 0u);
    std::vector<GuestCall> expected;
    if (c.calls_guest)
        expected.push_back({0x100, (c.behaviour << 16 | (target >> 16)) & 0xFFFF, 0x11});
    // The finish parameter 0x12345 reaches the guest as 0x2345, as only its low 16 bits are
    // passed.
    if (returned) expected.push_back({0x200, 0x2345, 0x22});
    EXPECT_EQ(calls, expected);
}

INSTANTIATE_TEST_SUITE_P(Behaviours, GeSignal,
                         testing::Values(SignalCase{"jump", 0x10, true, false},
                                         SignalCase{"call", 0x11, true, false},
                                         SignalCase{"return_empty", 0x12, false, false},
                                         SignalCase{"handler", 0x01, false, true},
                                         SignalCase{"handler_ff", 0xFF, false, true}),
                         [](const testing::TestParamInfo<SignalCase>& test) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs distinct names, so new cases must be named that way.
                             return std::string(test.param.name);
                         });

// The list is built by hand and run directly, so that it can start with a call stack that is
// already full. A skipped call must continue after the signal's end and leave the stack as it was.
TEST_F(GeTest, SignalCallOnFullStackIsSkipped) {
    GeList list;
    list.id = 1;
    list.call_stack.assign(32, 0);
    ListWriter words{kList};
    words.add(0x0E, 0x110000 | (kData >> 16));
    words.add(0x0C, 0);
    words.add(0x81, 4);
    words.add(0x0C);
    list.pc = kList;
    ge.lists[1] = list;
    ge.run(ge.lists[1]);
    EXPECT_EQ(ge.registers[0x81], 4u);
    EXPECT_EQ(ge.lists[1].call_stack.size(), 32u);
}

TEST_F(GeTest, EndWithoutFinishAndNoCallbackIdCallNothing) {
    const uint32_t callback = set_callback();
    ListWriter list{kList};
    list.add(0x0C);
    enqueue(kList, 0, callback);
    ListWriter finishing{kList + 0x100};
    finishing.add(0x0F, 7);
    finishing.add(0x0C);
    enqueue(kList + 0x100);  // callback id -1
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ge.lists.at(2).callback_id, -1);
    // The same words do call the finish function once a callback is given, which shows that the
    // silence above comes from the missing id.
    enqueue(kList + 0x100, 0, callback);
    EXPECT_EQ(calls, (std::vector<GuestCall>{{0x200, 7, 0x22}}));
    call("sceGeUnsetCallback", {callback});
    enqueue(kList + 0x100, 0, callback);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(GeTest, BackendSeesRunsAndCallbacksInOrder) {
    RecordingBackend backend;
    ge.attach_backend(&backend);
    const uint32_t callback = set_callback();
    ListWriter list{kList};
    list.add(0x0E, 0x000005);
    list.add(0x0C);
    list.add(0x0F);
    list.add(0x0C);
    // Guest calls go into the backend's own log, so their place among flushes and syncs is
    // checked. Drawing is flushed and synced before each guest function, and a new begin follows
    // the signal because the list goes on.
    on_call = [&] { backend.events.push_back("guest"); };
    enqueue(kList, 0, callback);
    EXPECT_EQ(backend.events,
              (std::vector<std::string>{"begin", "flush", "sync", "guest", "begin", "flush", "sync",
                                        "guest", "flush", "sync"}));
    ge.attach_backend(nullptr);
}

// A finish callback that queues more lists may make the table forget the list that called it.
TEST_F(GeTest, FinishCallbackMayQueueAndForget) {
    const uint32_t callback = set_callback();
    ListWriter list{kList};
    list.add(0x0F);
    list.add(0x0C);
    ListWriter other{kList + 0x100};
    other.add(0x0C);
    for (int i = 0; i < 64; ++i) enqueue(kList + 0x100);
    on_call = [&] {
        on_call = nullptr;
        for (int i = 0; i < 70; ++i) enqueue(kList + 0x100);
    };
    enqueue(kList, 0, callback);
    EXPECT_EQ(ge.lists.size(), 64u);
    EXPECT_EQ(ge.lists.count(65), 0u);
}

// Forgetting starts at the lowest id and stops at a list that is not done, so stalled list 1 keeps
// all 65. Once it is done, queueing list 66 drops 1 and 2, leaving 3 to 66.
TEST_F(GeTest, OldestDoneListsAreForgottenBeyondSixtyFour) {
    ListWriter done{kList};
    done.add(0x0C);
    const uint32_t stalled = enqueue(kList + 0x200, kList + 0x200);
    for (int i = 0; i < 64; ++i) enqueue(kList);
    EXPECT_EQ(ge.lists.size(), 65u);  // the oldest is stalled: nothing goes
    write32(kList + 0x200, word(0x0C));
    call("sceGeListUpdateStallAddr", {stalled, 0});
    EXPECT_TRUE(ge.lists.at(stalled).done);
    enqueue(kList);
    EXPECT_EQ(ge.lists.size(), 64u);
    EXPECT_EQ(ge.lists.begin()->first, 3u);
}

TEST_F(GeTest, PaletteLoads) {
    // Bytes run from 1 to 255 and are never zero, so the first zero in the palette marks where the
    // copy ended.
    for (uint32_t i = 0; i < 1024; ++i) write8(kData + i, static_cast<uint8_t>(i % 255 + 1));
    struct Case {
        uint32_t count;
        size_t copied;
    };
    // The count is in blocks of 32 bytes, limited to the 1024-byte palette: 1 copies 32 bytes, and
    // 33 copies no more than 32 does. A count of 0 copies nothing yet still raises the load
    // counter.
    for (const Case& c :
         {Case{0, 0}, Case{1, 32}, Case{32, 1024}, Case{33, 1024}, Case{63, 1024}}) {
        ge.palette.fill(0);
        const uint32_t counter = ge.palette_load_counter;
        ge.palette_dirty = false;
        ListWriter list{kList};
        list.add(0xB0, kData & 0xFFFFFF);
        list.add(0xB1, (kData >> 8) & 0xFF0000);
        list.add(0xC4, c.count);
        list.add(0x0C);
        enqueue(kList);
        size_t copied = 0;
        while (copied < 1024 && ge.palette[copied] != 0) ++copied;
        EXPECT_EQ(copied, c.copied) << c.count;
        EXPECT_EQ(ge.registers[0xC4], c.count);
        EXPECT_EQ(ge.palette_load_counter, counter + 1);
        EXPECT_TRUE(ge.palette_dirty);
    }
    // Outside guest memory: nothing is copied, the load still counts.
    ge.palette.fill(0);
    ListWriter list{kList};
    list.add(0xB0, 0x000000);
    list.add(0xB1, 0x200000);  // 0x20000000
    list.add(0xC4, 8);
    list.add(0xC5, 0x1234);
    list.add(0x0C);
    enqueue(kList);
    EXPECT_EQ(ge.palette[0], 0);
    EXPECT_EQ(ge.registers[0xC5], 0x1234u);
}

TEST_F(GeTest, MatrixUploadsWrapTheirIndex) {
    ListWriter list{kList};
    list.add(0x3A, 0);
    // Thirteen values, 2 to 14, go into twelve entries: the last wraps to entry 0 and leaves the
    // index at 1.
    for (int i = 0; i < 13; ++i) list.add(0x3B, float_parameter(static_cast<float>(i + 2)));
    list.add(0x3E, 15);
    list.add(0x3F, float_parameter(5.0f));
    list.add(0x3F, float_parameter(6.0f));
    // Bone uploads share one index over 8 matrices of 12 values. Index 95 is the last value of
    // bone 7, and the next upload wraps to bone 0.
    list.add(0x2A, 95);
    list.add(0x2B, float_parameter(7.0f));
    list.add(0x2B, float_parameter(8.0f));
    list.add(0x40, 13);
    list.add(0x41, float_parameter(9.0f));
    list.add(0x3C, 11);
    list.add(0x3D, float_parameter(-1.0f));
    list.add(0x2D, float_parameter(0.5f));
    list.add(0x0C);
    enqueue(kList);
    EXPECT_EQ(ge.world[0], 14.0f);
    EXPECT_EQ(ge.world[1], 3.0f);
    EXPECT_EQ(ge.world[11], 13.0f);
    EXPECT_EQ(ge.world_index, 1u);
    EXPECT_EQ(ge.projection[15], 5.0f);
    EXPECT_EQ(ge.projection[0], 6.0f);
    EXPECT_EQ(ge.bones[7][11], 7.0f);
    EXPECT_EQ(ge.bones[0][0], 8.0f);
    EXPECT_EQ(ge.texture_generation[1], 9.0f);
    EXPECT_EQ(ge.view[11], -1.0f);
    EXPECT_EQ(ge.view_index, 0u);
    EXPECT_EQ(ge.morph_weights[1], 0.5f);
    EXPECT_EQ(ge.registers[0x2D], float_parameter(0.5f));
    EXPECT_EQ(ge.registers[0x3B], 0u);
}

// Transfer of a 3x2 block of 32-bit pixels between two strides, then of overlapping rows.
TEST_F(GeTest, BlockTransferCopiesRows) {
    RecordingBackend backend;
    ge.attach_backend(&backend);
    const uint32_t source = kData, destination = kData + 0x4000;
    // Each source word holds its own index, so a copied pixel tells where it came from. The first
    // comes from column 1, row 2 at stride 16, index 33, and lands at column 2, row 1 at stride 8,
    // index 10.
    for (uint32_t i = 0; i < 0x400; ++i) write32(source + 4 * i, i);
    ListWriter list{kList};
    list.add({word(0xB2, source & 0xFFFFF0), word(0xB3, ((source >> 8) & 0xFF0000) | 16),
              word(0xB4, destination & 0xFFFFF0), word(0xB5, ((destination >> 8) & 0xFF0000) | 8),
              word(0xEB, 1 | 2 << 10), word(0xEC, 2 | 1 << 10), word(0xEE, 2 | 1 << 10),
              word(0xEA, 1), word(0x0C)});
    enqueue(kList);
    for (uint32_t row = 0; row < 2; ++row) {
        for (uint32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(read32(destination + 4 * (2 + x + (1 + row) * 8)), 1 + x + (2 + row) * 16);
        }
    }
    // Columns 1 and 5 border the copied columns 2 to 4 and must stay untouched.
    EXPECT_EQ(read32(destination + 4 * (1 + 1 * 8)), 0u);
    EXPECT_EQ(read32(destination + 4 * (5 + 1 * 8)), 0u);
    EXPECT_EQ(backend.events, (std::vector<std::string>{"begin", "flush", "sync", "transfer 3x2x4",
                                                        "flush", "sync", "flush", "sync"}));
    ge.attach_backend(nullptr);
}

TEST_F(GeTest, BlockTransferOutsideMemoryIsSkipped) {
    std::memset(guest_pointer(kVideoMemory.start), 0x11, 0x1000);
    std::memset(guest_pointer(0x041FF000), 0, 0x1000);
    ListWriter list{kList};
    // Destination rows run past the end of video memory.
    list.add({word(0xB2, 0), word(0xB3, 0x040000 | 0x400), word(0xB4, 0x1FF000),
              word(0xB5, 0x040000 | 0x400), word(0xEB, 0), word(0xEC, 0), word(0xEE, 15 | 40 << 10),
              word(0xEA, 0), word(0x0C)});
    enqueue(kList);
    // Only 0x1000 bytes remain before the end of video memory, too few for 41 rows at stride
    // 0x400. The whole transfer is dropped, including the first row, which would have fitted.
    EXPECT_EQ(read32(0x041FF000), 0u);
    EXPECT_TRUE(ge.lists.at(1).done);
}

// A loop of plain commands, and one of large draws, which count their vertices too.
TEST_F(GeTest, RunawayListIsEndedWithALine) {
    struct Case {
        uint64_t limit;
        std::vector<uint32_t> loop_body;
        const char* line;
    };
    // The expected lines contain list ids 1 and 2, so the order of the cases matters. In the
    // second, two draws of 65535 vertices pass the limit of 100000, which ends the list right
    // after the second draw, at kList + 8.
    const Case cases[] = {
        {1000, {}, "[ge] list 1 (from 0x08900000) did not end within 1000 commands, ended at "},
        // 65535 points with no position format: nothing is drawn, the count still grows.
        {100000,
         {word(0x04, 0x00FFFF)},
         "[ge] list 2 (from 0x08900000) did not end within 100000 commands, ended at 0x08900008"},
    };
    for (const Case& c : cases) {
        ge.command_limit = c.limit;
        ListWriter list{kList};
        list.add(0x10, 0x080000);
        for (uint32_t w : c.loop_body) list.add({w});
        list.add(0x08, kList & 0xFFFFFF);
        testing::internal::CaptureStderr();
        const uint32_t id = enqueue(kList);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ge.lists.at(id).done);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}

TEST_F(GeTest, ListLeavingMemoryIsEndedWithALine) {
    struct Case {
        uint32_t start;
        const char* address;
    };
    // Straight outside, and running off the end of the scratchpad.
    for (const Case& c : {Case{0x00200000, "0x00200000"}, Case{0x00013FFC, "0x00014000"}}) {
        // Only the scratchpad case can be written: its single store sits in the last word, and the
        // next fetch, at 0x00014000, is the one that fails.
        if (guest_range_valid(c.start, 4)) write32(c.start, word(0x80, 9));
        testing::internal::CaptureStderr();
        const uint32_t id = enqueue(c.start);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ge.lists.at(id).done);
        EXPECT_NE(log.find(std::string("command address ") + c.address + " outside guest memory"),
                  std::string::npos)
            << log;
    }
}

TEST_F(GeTest, DmaCopiesReachTheBackend) {
    RecordingBackend backend;
    ge.attach_backend(&backend);
    call("sceDmacMemcpy", {0x04000000, kData, 64});
    EXPECT_EQ(backend.events, (std::vector<std::string>{"written 67108864 64"}));
    ge.attach_backend(nullptr);
    // With no backend attached the copy must still go through; returning from the call is all that
    // is tested.
    call("sceDmacMemcpy", {0x04000000, kData, 64});
}

// Id 0 is a real callback, so only a negative id can stand for none.
TEST_F(GeTest, CallbackIdsCountFromZero) {
    EXPECT_EQ(set_callback(), 0u);
    EXPECT_EQ(set_callback(), 1u);
    const GeCallbackEntry& entry = ge.callbacks.at(1);
    EXPECT_EQ(entry.signal_function, 0x100u);
    EXPECT_EQ(entry.finish_argument, 0x22u);
}

// The fuzzer's starting corpus: a control byte (bit 0 stalled start, bit 1 callbacks), then
// lists that reach signals, calls, loops, palette loads, transfers, uploads and draws.
TEST(GeFuzzSeeds, Write) {
    const char* build = std::getenv("TESSARA_BUILD_DIR");
    if (build == nullptr) GTEST_SKIP() << "TESSARA_BUILD_DIR is not set";
    const auto seeds = std::filesystem::path(build) / "fuzz-seeds" / "ge";
    std::filesystem::create_directories(seeds);
    struct Seed {
        const char* name;
        uint8_t control;
        std::vector<uint32_t> words;
    };
    // Absolute targets lead back into the words themselves if these are placed at 0x08800000: the
    // jump to 0x08800010 in "signals" then lands on its finish command, the fifth word.
    const Seed kSeeds[] = {
        {"signals",
         2,
         {word(0x0E, 0x010005), word(0x0C), word(0x0E, 0x100880), word(0x0C, 0x0010), word(0x0F, 1),
          word(0x0C)}},
        {"calls",
         3,
         {word(0x10, 0x080000), word(0x0A, 0x800010), word(0x08, 0x800000), word(0x0C),
          word(0x0E, 0x110880), word(0x0C, 0x0000), word(0x0B), word(0x0E, 0x120000), word(0x0C)}},
        {"memory",
         1,
         {word(0xB0, 0), word(0xB1, 0x040000), word(0xC4, 0x3F), word(0xC5, 0x8003), word(0xB2, 0),
          word(0xB3, 0x040200), word(0xB4, 0x1000), word(0xB5, 0x040200), word(0xEE, 0x0FFFFF),
          word(0xEA, 1), word(0x0C)}},
        {"draws",
         0,
         {word(0x3A), word(0x3B, 0x3F8000), word(0x3E, 15), word(0x3F, 0x3F8000), word(0x2A, 90),
          word(0x2B, 0x3F8000), word(0x12, 0x00011F), word(0x10, 0x040000), word(0x01),
          word(0x04, 0x030003), word(0x05, 0x0404), word(0x06, 0x0F0404), word(0x14),
          word(0x13, 0xFFFFFF), word(0x0C)}},
    };
    for (const Seed& seed : kSeeds) {
        // Written under a name of its own and renamed, as two runs of this test may overlap.
        std::string part_name = ".";
        part_name.append(seed.name).append(".").append(std::to_string(getpid()));
        const auto part = seeds / part_name;
        {
            // The inner block closes the stream before the rename, so the final name refers to a
            // fully written file.
            std::ofstream out(part, std::ios::binary);
            out.put(static_cast<char>(seed.control));
            out.write(reinterpret_cast<const char*>(seed.words.data()),
                      static_cast<std::streamsize>(seed.words.size() * 4));
        }
        std::filesystem::rename(part, seeds / seed.name);
    }
}

}  // namespace
}  // namespace psp
