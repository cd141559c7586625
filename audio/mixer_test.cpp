// The per-frame mix on plain queues, the master volume, and the sound step feeding a device.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/channels.h"
#include "audio/host_output.h"
#include "audio/mixer.h"

namespace psp::hle {
namespace {

TEST(FramesAt, ExactlyOneSecondOfFramesPerSecond) {
    EXPECT_EQ(frames_at(0), 0u);
    EXPECT_EQ(frames_at(22), 0u);
    EXPECT_EQ(frames_at(23), 1u);  // 23 µs hold 1.0143 frames
    // 16683 µs hold 735.72 frames, and the fraction is dropped.
    EXPECT_EQ(frames_at(16683), 735u);
    EXPECT_EQ(frames_at(1000000), 44100u);
    // Times whose product with 44100 would not fit in 64 bits.
    EXPECT_EQ(frames_at(UINT64_MAX),
              UINT64_MAX / 1000000 * 44100 + uint64_t{551615} * 44100 / 1000000);
}

// The second and third calls ask for a time already mixed and an earlier one. Both return before
// touching the output or the frame count, so the clock going backwards neither rewinds nor repeats
// sound.
TEST(MixUntil, FirstSecondThenNothingAtTheSameTime) {
    AudioState state;
    std::vector<int16_t> out;
    mix_until(state, 1000000, out);
    EXPECT_EQ(out.size(), 2u * 44100);
    EXPECT_EQ(state.mixed_frames, 44100u);
    mix_until(state, 1000000, out);
    mix_until(state, 999999, out);
    EXPECT_EQ(out.size(), 2u * 44100);
}

TEST(MixUntil, QueuesAddWithSaturationInChannelOrder) {
    AudioState state;
    state.queues[0] = {30000, -30000, 100, 5, 7, 7};
    state.queues[3] = {10000, -10000, -50};
    // Traced for the first sample: 30000 + 10000 clamps to 32767, and adding 1 clamps again. The
    // second goes to -40000, clamps to -32768, then rises to -32767. A single clamp at the end
    // would give -32768 there, so the expected values depend on the channel order.
    state.queues[8] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<int16_t> out = {42};  // what was there stays
    mix_until(state, 46, out);        // 2 frames
    // Each queue's add saturates on its own, so channel 8's 1 lifts a clamped -32768.
    EXPECT_EQ(out, (std::vector<int16_t>{42, 32767, -32767, 51, 6}));
    // What a queue holds beyond its share waits for the next frame.
    EXPECT_EQ(std::vector<int16_t>(state.queues[0].begin(), state.queues[0].end()),
              (std::vector<int16_t>{7, 7}));
    // Two frames are four samples: this queue had three and runs dry, while channel 8 gives four
    // of its nine.
    EXPECT_TRUE(state.queues[3].empty());
    EXPECT_EQ(state.queues[8].size(), 5u);
}

TEST(MixUntil, ShortQueueLeavesSilenceAtTheEnd) {
    AudioState state;
    state.queues[1] = {5, 6};
    std::vector<int16_t> out;
    // Three frames need six samples but the queue has two, so the last four keep the zeros they
    // were resized with.
    mix_until(state, 69, out);  // 3 frames
    EXPECT_EQ(out, (std::vector<int16_t>{5, 6, 0, 0, 0, 0}));
}

TEST(MasterVolume, ScaledTowardZeroBelow100) {
    struct Case {
        int volume;
        int16_t sample;
        int16_t expected;
    };
    // Integer division drops the fraction on either side of zero: 50 × -3 / 100 is -1, not -2, and
    // 99 × -32768 / 100 is -32440. At 100 the samples are left untouched, so even -32768 comes
    // through unchanged.
    const Case cases[] = {
        {50, -3, -1},         {50, 3, 1},    {100, -32768, -32768}, {99, 32767, 32439},
        {99, -32768, -32440}, {0, 12345, 0}, {150, 100, 100},  // above 100 is 100
        {-20, 100, 0},                                         // below 0 is 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << "% of " << c.sample);
        int16_t sample = c.sample;
        apply_master_volume(std::span<int16_t>(&sample, 1), c.volume);
        EXPECT_EQ(sample, c.expected);
    }
}

// A device whose padding, refusals and start are set and seen by the test.
struct FakeDevice final : AudioDevice {
    // Kept outside the device because closing the output destroys the device, while the test still
    // has to read what happened to it.
    struct Log {
        std::optional<uint32_t> padding = 0;
        bool refuse = false;
        std::vector<int16_t> written;
        int starts = 0;
        int stops = 0;
    };
    explicit FakeDevice(Log& log) : log_(log) {}
    std::optional<uint32_t> padding() override { return log_.padding; }
    bool write(std::span<const int16_t> samples) override {
        if (log_.refuse) return false;
        log_.written.insert(log_.written.end(), samples.begin(), samples.end());
        return true;
    }
    void start() override { ++log_.starts; }
    void stop() override { ++log_.stops; }
    Log& log_;
};

// Puts the fake device straight into the output, so these tests exercise the feeding and closing
// logic without opening SDL.
class Feed : public testing::Test {
  protected:
    void SetUp() override { output.device = std::make_unique<FakeDevice>(log); }
    // Consecutive values make each sample identify its position, so a test can tell which ones
    // were dropped, kept or written out of order.
    static std::vector<int16_t> ramp(size_t samples, int16_t from = 0) {
        std::vector<int16_t> out(samples);
        for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(from + i);
        return out;
    }
    // Declared before the output so that it is destroyed after it; the device inside the output
    // holds a reference to this log.
    FakeDevice::Log log;
    HostAudioOutput output;
};

TEST_F(Feed, WritesOnlyTheRoomAndStartsAtHalfTheBuffer) {
    feed_host_audio(output, ramp(2 * 2000));
    EXPECT_EQ(log.written.size(), 2u * 2000);
    EXPECT_EQ(log.starts, 0);  // 2000 frames are less than half of 4410
    // The fake never changes its padding after a write, so the test sets the fill level that the
    // next feed will see.
    log.padding = 2000;
    feed_host_audio(output, ramp(2 * 205));
    EXPECT_EQ(log.starts, 1);  // 205 + 2000 = 2205
    log.padding = 4000;
    feed_host_audio(output, ramp(2 * 1000, 500));
    // Room for 410 frames; the other 590 wait.
    EXPECT_EQ(log.written.size(), 2u * (2000 + 205 + 410));
    EXPECT_EQ(output.pending.size(), 2u * 590);
    EXPECT_EQ(output.pending.front(), static_cast<int16_t>(500 + 2 * 410));
    log.padding = 5000;  // more than the buffer: nothing written, never started twice
    feed_host_audio(output, ramp(2));
    EXPECT_EQ(log.written.size(), 2u * (2000 + 205 + 410));
    EXPECT_EQ(log.starts, 1);
}

TEST_F(Feed, PendingQueueKeepsTheNewest120Ms) {
    log.padding = kDeviceBufferFrames;  // a full device takes nothing
    // Ten feeds of 1470 samples make 14700, which is 4116 over the cap. The oldest 4116 go, so the
    // front holds the value 4116 and the back 14699.
    for (int i = 0; i < 10; ++i)
        feed_host_audio(output, ramp(1470, static_cast<int16_t>(i * 1470)));
    EXPECT_EQ(output.pending.size(), kPendingLimit);
    EXPECT_EQ(output.pending.back(), static_cast<int16_t>(10 * 1470 - 1));
    EXPECT_EQ(output.pending.front(), static_cast<int16_t>(10 * 1470 - kPendingLimit));
}

TEST_F(Feed, FailedQueriesAndRefusedWritesKeepTheSamplesPending) {
    // Without a fill level the room is unknown, so nothing is written and the samples must wait.
    log.padding = std::nullopt;
    feed_host_audio(output, ramp(8));
    EXPECT_EQ(output.pending.size(), 8u);
    log.padding = 0;
    log.refuse = true;
    feed_host_audio(output, ramp(8, 8));
    // A refused write must leave its samples in the queue and must not count towards starting the
    // device.
    EXPECT_EQ(output.pending.size(), 16u);
    EXPECT_EQ(log.starts, 0);
    log.refuse = false;
    // An empty feed still flushes what is pending. The sixteen samples arrive as one unbroken
    // ramp, which shows that neither failure lost or reordered them.
    feed_host_audio(output, {});
    EXPECT_EQ(log.written, ramp(16));
    EXPECT_TRUE(output.pending.empty());
}

TEST_F(Feed, CloseStopsOnlyAStartedDevice) {
    // 3000 frames are past the 2205 needed to start, so the close that follows has a running
    // device to stop.
    feed_host_audio(output, ramp(2 * 3000));
    ASSERT_TRUE(output.started);
    close_host_audio(output);
    EXPECT_EQ(log.stops, 1);
    EXPECT_FALSE(output.is_open());
    feed_host_audio(output, ramp(4));  // closed: nothing at all
    EXPECT_TRUE(output.pending.empty());

    FakeDevice::Log other;
    HostAudioOutput unstarted;
    unstarted.device = std::make_unique<FakeDevice>(other);
    close_host_audio(unstarted);
    EXPECT_EQ(other.stops, 0);
}

class SoundStep : public Feed {
  protected:
    void SetUp() override {
        Feed::SetUp();
        // Exactly what the first step at 16683 µs consumes: 735 stereo frames.
        state.queues[0].assign(2 * 735, -3);
    }
    AudioState state;
    SoundFrames frames;
};

TEST_F(SoundStep, RecordsUnscaledAndFeedsScaled) {
    frames.recording = true;
    // At half volume -3 becomes -1, so the recording and the device can be told apart by value.
    sound_frame(frames, state, 16683, false, 50, output);
    EXPECT_EQ(frames.recorded, std::vector<int16_t>(2 * 735, -3));
    EXPECT_EQ(log.written, std::vector<int16_t>(2 * 735, -1));
    // Twice 16683 µs is 1471.44 frames in total, so this step mixes 736 where the first mixed 735.
    // The queue is already empty and the extra frames are silence, which is still recorded.
    sound_frame(frames, state, 2 * 16683, false, 100, output);
    EXPECT_EQ(frames.recorded.size(), 2u * 1471);
    EXPECT_EQ(frames.frame.size(), 2u * 736);
}

TEST_F(SoundStep, MutedOrClosedFeedsNothingButStillMixes) {
    // Muting must not hold the queues back, or the sound would pile up and play late once unmuted.
    sound_frame(frames, state, 16683, true, 100, output);
    EXPECT_TRUE(log.written.empty());
    EXPECT_TRUE(state.queues[0].empty());
    EXPECT_TRUE(frames.recorded.empty());  // not recording
    close_host_audio(output);
    state.queues[0].assign(10, 1);
    sound_frame(frames, state, 2 * 16683, false, 100, output);
    EXPECT_TRUE(state.queues[0].empty());
    EXPECT_TRUE(output.pending.empty());
}

}  // namespace
}  // namespace psp::hle
