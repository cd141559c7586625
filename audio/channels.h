#pragma once
// The nine PSP audio channels and their queues of 44.1 kHz stereo samples. Every block the game
// hands over is converted as it arrives, so the mixer only ever sees one format.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace psp::hle {

inline constexpr uint32_t kOutputRate = 44100;
inline constexpr int kOrdinaryChannels = 8;
inline constexpr int kChannelCount = 9;
inline constexpr int kOutput2Channel = 8;  // the one channel of the Output2 and SRC functions
// One second of interleaved stereo: a queue never holds more.
inline constexpr size_t kQueueLimit = 88200;
inline constexpr uint32_t kMonoFormat = 0x10;

inline constexpr uint32_t kErrorNoFreeChannel = 0x80260002;
inline constexpr uint32_t kErrorInvalidChannel = 0x80268002;

struct AudioChannel {
    bool reserved = false;
    uint32_t sample_count = 0;  // input frames per output call
    bool mono = false;
    uint32_t frequency = kOutputRate;
    uint64_t end_time = 0;  // guest microseconds at which the last queued block ends
};

using ChannelQueue = std::deque<int16_t>;

struct AudioState {
    std::array<AudioChannel, kChannelCount> channels;
    std::array<ChannelQueue, kChannelCount> queues;
    uint64_t mixed_frames = 0;
};

// The process's channels; they live for the whole run.
AudioState& audio_state();
// Back to the start: nothing reserved, empty queues, nothing mixed.
void reset_audio_state();

// One input sample scaled by a volume (0x8000 is unity gain), in 64 bits, rounded toward zero and
// clamped to 16 bits.
int16_t scale_sample(int16_t sample, int32_t volume);

// Output frames for `sample_count` input frames at `frequency` (0 counts as 1).
uint64_t output_frames(uint32_t sample_count, uint32_t frequency);
// The block's duration in microseconds at the channel's own rate (0 counts as 1).
uint64_t block_duration(uint32_t sample_count, uint32_t frequency);

// Converts the channel's block at guest address `buffer` and appends it to its queue, dropping
// the oldest samples beyond the one-second cap (frames that would be dropped at once are never
// made). Nothing is queued for a null buffer or a sample count of 0. The source range is
// checked first: outside guest memory it is the fatal guest fault.
void queue_block(AudioState& state, int channel, uint32_t buffer, int32_t left_volume,
                 int32_t right_volume);

// The end time of a blocking output made at `now`, stored in the channel: one block after the
// later of now and the previous end, but never more than two blocks after now.
uint64_t advance_end_time(AudioChannel& channel, uint64_t now);

}  // namespace psp::hle
