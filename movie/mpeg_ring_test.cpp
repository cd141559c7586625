// The ring buffer record: refills through the fill callback and packets handed to the
// demultiplexer, on a table of states.

#include <gtest/gtest.h>

#include <vector>

#include "cpu/guest_memory.h"
#include "movie/mpeg_ring.h"

namespace psp::hle {
namespace {

// Record and packet data lie 64 KiB apart, so packets written by a test cannot run over the
// record.
constexpr uint32_t kRecord = 0x08A00000;
constexpr uint32_t kData = 0x08A10000;

// One request seen by the fill callback, its packet address turned back into a slot number.
struct FillCall {
    uint32_t slot;
    uint32_t count;
};

// Keeps one record at kRecord and notes what ring_put did: calls gets an entry per callback and
// ends counts the at_end calls. put resets neither, so a test that puts repeatedly clears them
// itself.
class MpegRing : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(reserve_guest_memory()); }

    // read stays 0 whatever held says, since ring_put never bases a decision on it.
    void set_ring(uint32_t capacity, uint32_t written, uint32_t held) {
        RingBuffer ring = make_ring(capacity, kData, 0x08800000, 77);
        ring.written = written;
        ring.held = held;
        store_ring(kRecord, ring);
    }

    // Puts with a callback that answers from `answers` (then gives everything asked).
    uint32_t put(int32_t wanted, std::vector<int32_t> answers) {
        size_t next = 0;
        const RingFill fill = [&](uint32_t address, uint32_t count, uint32_t argument) {
            EXPECT_EQ(argument, 77u);
            calls.push_back({(address - kData) / kMpegPacketBytes, count});
            return next < answers.size() ? answers[next++] : static_cast<int32_t>(count);
        };
        return ring_put(kRecord, wanted, fill, [&] { ++ends; });
    }

    std::vector<FillCall> calls;
    int ends = 0;
};

TEST_F(MpegRing, ConstructionFillsTheRecord) {
    store_ring(kRecord, make_ring(16, kData, 0x08804000, 5));
    // In record order. The 2048 is the struct's default packet size, and the last two words are 0
    // because make_ring leaves them alone.
    const uint32_t expected[11] = {16, 0, 0, 0, 2048, kData, 0x08804000, 5, kData + 16 * 2048,
                                   0,  0};
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(read32(kRecord + 4 * i), expected[i]) << i;
}

TEST_F(MpegRing, PutAsksForFreeSlotsUpToTheEndOfTheData) {
    struct Case {
        const char* what;
        uint32_t capacity, written, held;
        int32_t wanted;
        std::vector<int32_t> answers;
        std::vector<FillCall> calls;
        uint32_t added;
        int ends;
    };
    // In the first row 8 - 3 = 5 slots are free but 2 lie before the end, hence requests of 2 and
    // 3; a third round finds the ring full and makes no call. The row with capacity 0 must leave
    // before the modulo.
    const Case cases[] = {
        {"wraps at the end", 8, 6, 3, 10, {}, {{6, 2}, {0, 3}}, 5, 0},
        {"nothing wanted", 8, 0, 0, 0, {}, {}, 0, 0},
        {"negative wanted", 8, 0, 0, -4, {}, {}, 0, 0},
        {"full", 8, 4, 8, 5, {}, {}, 0, 0},
        {"empty ring", 0, 0, 0, 5, {}, {}, 0, 0},
        {"short answer stops", 8, 0, 0, 6, {2}, {{0, 6}}, 2, 0},
        {"end of the data", 8, 0, 0, 6, {0}, {{0, 6}}, 0, 1},
        {"failure", 8, 0, 0, 6, {-1}, {{0, 6}}, 0, 0},
        {"answer above the request is clamped", 8, 2, 0, 3, {50}, {{2, 3}}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_ring(c.capacity, c.written, c.held);
        calls.clear();
        ends = 0;
        EXPECT_EQ(put(c.wanted, c.answers), c.added);
        // Fatal on a mismatch, since the loop below indexes both lists with one count.
        ASSERT_EQ(calls.size(), c.calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].slot, c.calls[i].slot) << i;
            EXPECT_EQ(calls[i].count, c.calls[i].count) << i;
        }
        const RingBuffer ring = load_ring(kRecord);
        // The counter is not wrapped: the first row takes it from 6 to 11 in a ring of 8.
        EXPECT_EQ(ring.written, c.written + c.added);
        EXPECT_EQ(ring.held, c.held + c.added);
        EXPECT_EQ(ends, c.ends);
    }
}

TEST_F(MpegRing, PacketsGoToTheDemuxerInOrder) {
    RingBuffer ring = make_ring(2, kData, 0, 0);
    // The oldest packet is in slot 1 and the next in slot 2 % 2 = 0.
    ring.read = 1;
    ring.held = 2;
    store_ring(kRecord, ring);
    // A video packet in slot 1, then one in slot 0 (the ring wrapped).
    for (uint32_t slot : {1u, 0u}) {
        const uint32_t at = kData + slot * kMpegPacketBytes;
        // The length 0x07FA is 2042, so 6 + 2042 fills the packet. No stamp flags and a header
        // size of 0 leave 2039 payload bytes.
        const uint8_t header[9] = {0, 0, 1, 0xE0, 0x07, 0xFA, 0x81, 0, 0};
        copy_to_guest(at, header, sizeof header);
        for (uint32_t i = 9; i < kMpegPacketBytes; ++i)
            write8(at + i, static_cast<uint8_t>(slot + 1));
    }
    PsDemuxer d;
    EXPECT_TRUE(feed_packet(kRecord, d));
    EXPECT_TRUE(feed_packet(kRecord, d));
    EXPECT_FALSE(feed_packet(kRecord, d));
    ASSERT_EQ(d.video_es().size(), 2u * (kMpegPacketBytes - 9));
    // Slot 1 was filled with 2 and slot 0 with 1, so these two values show the order.
    EXPECT_EQ(d.video_es().front(), 2);
    EXPECT_EQ(d.video_es().back(), 1);
    ring = load_ring(kRecord);
    EXPECT_EQ(ring.read, 3u);
    EXPECT_EQ(ring.held, 0u);
}

}  // namespace
}  // namespace psp::hle
