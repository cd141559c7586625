// Conversion of guest blocks into the channel queues: rates, mono and stereo, volumes, the cap.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/channels.h"
#include "cpu/guest_memory.h"

namespace psp::hle {
namespace {

constexpr uint32_t kBuffer = 0x08A00000;

void put_samples(uint32_t address, const std::vector<int16_t>& samples) {
    copy_to_guest(address, samples.data(), samples.size() * 2);
}

class ChannelQueueTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        reset_audio_state();
    }
    AudioChannel& channel(int index, uint32_t count, bool mono, uint32_t rate) {
        AudioChannel& c = audio_state().channels[index];
        c = AudioChannel{true, count, mono, rate, 0};
        return c;
    }
    const ChannelQueue& queue(int index) { return audio_state().queues[index]; }
};

TEST(ScaleSample, VolumeIsA64BitProductRoundedTowardZeroAndClamped) {
    struct Case {
        int16_t sample;
        int32_t volume;
        int16_t expected;
    };
    const Case cases[] = {
        {1234, 0x8000, 1234},
        {-1234, 0x8000, -1234},
        {1000, 0x10000, 2000},
        {20000, 0x10000, 32767},
        {-20000, 0x10000, -32768},
        {3, 0x4000, 1},
        {-3, 0x4000, -1},
        {100, 0, 0},
        {100, -0x8000, -100},
        {-32768, -0x8000, 32767},    // the negation of -32768 does not fit
        {32767, 0x7FFFFFFF, 32767},  // wraps in 32 bits
        {-32768, INT32_MIN, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sample << " * " << c.volume);
        EXPECT_EQ(scale_sample(c.sample, c.volume), c.expected);
    }
}

TEST(OutputFrames, RateConversionRoundsDown) {
    EXPECT_EQ(output_frames(1024, 44100), 1024u);
    EXPECT_EQ(output_frames(1024, 48000), 940u);
    EXPECT_EQ(output_frames(1024, 22050), 2048u);
    EXPECT_EQ(output_frames(1, 0), 44100u);  // a rate of 0 counts as 1
    EXPECT_EQ(output_frames(0xFFFFFFFF, 11025), uint64_t{0xFFFFFFFF} * 4);
    EXPECT_EQ(block_duration(512, 44100), 11609u);
    EXPECT_EQ(block_duration(0xFFFFFFFF, 0), uint64_t{0xFFFFFFFF} * 1000000);
}

TEST_F(ChannelQueueTest, StereoBlockKeepsBothSidesWithTheirVolumes) {
    channel(0, 3, false, 44100);
    put_samples(kBuffer, {100, -200, 300, -400, 32767, -32768});
    queue_block(audio_state(), 0, kBuffer, 0x8000, 0x10000);
    const std::vector<int16_t> got(queue(0).begin(), queue(0).end());
    EXPECT_EQ(got, (std::vector<int16_t>{100, -400, 300, -800, 32767, -32768}));
}

TEST_F(ChannelQueueTest, MonoAt22050RepeatsEachSampleOnBothSides) {
    channel(kOutput2Channel, 1024, true, 22050);
    std::vector<int16_t> block(1024);
    for (int i = 0; i < 1024; ++i) block[i] = static_cast<int16_t>(i * 7 - 3000);
    put_samples(kBuffer, block);
    queue_block(audio_state(), kOutput2Channel, kBuffer, 0x8000, 0x8000);
    const ChannelQueue& q = queue(kOutput2Channel);
    ASSERT_EQ(q.size(), 2048u * 2);
    for (size_t frame = 0; frame < 2048; ++frame) {
        ASSERT_EQ(q[2 * frame], block[frame / 2]) << frame;
        ASSERT_EQ(q[2 * frame + 1], block[frame / 2]) << frame;
    }
}

TEST_F(ChannelQueueTest, At48000SamplesAreSkipped) {
    channel(kOutput2Channel, 1024, true, 48000);
    std::vector<int16_t> block(1024);
    for (int i = 0; i < 1024; ++i) block[i] = static_cast<int16_t>(i);
    put_samples(kBuffer, block);
    queue_block(audio_state(), kOutput2Channel, kBuffer, 0x8000, 0x8000);
    const ChannelQueue& q = queue(kOutput2Channel);
    ASSERT_EQ(q.size(), 940u * 2);
    for (size_t frame = 0; frame < 940; ++frame) {
        ASSERT_EQ(q[2 * frame], static_cast<int16_t>(frame * 48000 / 44100)) << frame;
    }
}

TEST_F(ChannelQueueTest, NullBufferOrNoSamplesQueuesNothing) {
    channel(1, 0, false, 44100);
    queue_block(audio_state(), 1, kBuffer, 0x8000, 0x8000);
    channel(2, 64, false, 44100);
    queue_block(audio_state(), 2, 0, 0x8000, 0x8000);
    EXPECT_TRUE(queue(1).empty());
    EXPECT_TRUE(queue(2).empty());
}

TEST_F(ChannelQueueTest, MirroredAddressesReadTheSameMemory) {
    channel(0, 2, true, 44100);
    put_samples(kBuffer, {11, 22});
    queue_block(audio_state(), 0, kBuffer | 0x40000000, 0x8000, 0x8000);
    EXPECT_EQ(std::vector<int16_t>(queue(0).begin(), queue(0).end()),
              (std::vector<int16_t>{11, 11, 22, 22}));
}

// A queue fed faster than it is mixed keeps the newest second; the oldest sound is lost.
TEST_F(ChannelQueueTest, QueueNeverHoldsMoreThanOneSecond) {
    constexpr uint32_t kFrames = 30000;
    channel(3, kFrames, true, 44100);
    std::vector<int16_t> block(kFrames);
    for (int round = 0; round < 4; ++round) {
        for (uint32_t i = 0; i < kFrames; ++i)
            block[i] = static_cast<int16_t>(round * 1000 + i % 1000);
        put_samples(kBuffer, block);
        queue_block(audio_state(), 3, kBuffer, 0x8000, 0x8000);
        EXPECT_LE(queue(3).size(), kQueueLimit);
    }
    const ChannelQueue& q = queue(3);
    ASSERT_EQ(q.size(), kQueueLimit);
    // The last block whole at the back; before it the end of the one before.
    EXPECT_EQ(q.back(), static_cast<int16_t>(3000 + (kFrames - 1) % 1000));
    EXPECT_EQ(q[kQueueLimit - 2 * kFrames], 3000);
    const uint32_t first_kept = 4 * kFrames - kQueueLimit / 2;  // frame index over all rounds
    EXPECT_EQ(q.front(),
              static_cast<int16_t>((first_kept / kFrames) * 1000 + (first_kept % kFrames) % 1000));
}

// A block longer than a second makes only its last second, so a huge count costs nothing extra.
TEST_F(ChannelQueueTest, BlockLongerThanTheCapMakesOnlyWhatIsKept) {
    channel(kOutput2Channel, 1000, true, 441);  // 100000 output frames, more than the cap
    std::vector<int16_t> block(1000);
    for (int i = 0; i < 1000; ++i) block[i] = static_cast<int16_t>(i);
    put_samples(kBuffer, block);
    audio_state().queues[kOutput2Channel].assign(500, 7);
    queue_block(audio_state(), kOutput2Channel, kBuffer, 0x8000, 0x8000);
    const ChannelQueue& q = queue(kOutput2Channel);
    ASSERT_EQ(q.size(), kQueueLimit);
    // Output frame 100000 - 44100 = 55900 comes from source frame 559.
    EXPECT_EQ(q.front(), 559);
    EXPECT_EQ(q.back(), 999);
}

TEST(AdvanceEndTime, OneBlockAheadAtMostTwo) {
    struct Case {
        uint64_t end_time;
        uint64_t now;
        uint64_t expected;
    };
    constexpr uint64_t d = 11609;  // 512 frames at 44100 Hz
    const Case cases[] = {
        {0, 0, d},                              // empty history
        {0, 50000, 50000 + d},                  // first block later in the run
        {50000 + 100, 50000, 50000 + 100 + d},  // still ahead: queued behind the last block
        {50000 + 5 * d, 50000, 50000 + 2 * d},  // far ahead: never more than two blocks
        {1000, 50000, 50000 + d},               // fallen behind: starts afresh from now
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.end_time << " at " << c.now);
        AudioChannel channel{true, 512, false, 44100, c.end_time};
        EXPECT_EQ(advance_end_time(channel, c.now), c.expected);
        EXPECT_EQ(channel.end_time, c.expected);
    }
}

}  // namespace
}  // namespace psp::hle
