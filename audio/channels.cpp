/*
 * Turns guest sample blocks into 44.1 kHz stereo queues and works out when each block ends in
 * guest time. queue_block resamples by picking source frames, scales both sides and appends them
 * to one channel's queue. advance_end_time moves that channel's end time separately and never
 * looks at the queue, so a block that queues nothing still takes time. Both replace a rate of 0
 * before dividing by it.
 */
#include "audio/channels.h"

#include <algorithm>
#include <cstring>

#include "cpu/guest_memory.h"
#include "kernel/guest_access.h"

namespace psp::hle {
namespace {

uint32_t effective_rate(uint32_t frequency) {
    return frequency == 0 ? 1 : frequency;
}

// Copied bytewise because a guest buffer may start at an odd address.
int16_t sample_at(const uint8_t* source) {
    int16_t value;
    std::memcpy(&value, source, 2);
    return value;
}

}  // namespace

AudioState& audio_state() {
    static AudioState state;
    return state;
}

void reset_audio_state() {
    audio_state() = AudioState{};
}

int16_t scale_sample(int16_t sample, int32_t volume) {
    // 64 bits: a large volume times a full-scale sample does not fit in 32.
    const int64_t scaled = int64_t{sample} * volume / 32768;
    return static_cast<int16_t>(std::clamp<int64_t>(scaled, -32768, 32767));
}

uint64_t output_frames(uint32_t sample_count, uint32_t frequency) {
    const uint32_t rate = effective_rate(frequency);
    if (rate == kOutputRate) return sample_count;
    return uint64_t{sample_count} * kOutputRate / rate;
}

uint64_t block_duration(uint32_t sample_count, uint32_t frequency) {
    return uint64_t{sample_count} * 1000000 / effective_rate(frequency);
}

void queue_block(AudioState& state, int channel, uint32_t buffer, int32_t left_volume,
                 int32_t right_volume) {
    const AudioChannel& record = state.channels[channel];
    if (buffer == 0 || record.sample_count == 0) return;
    const uint32_t rate = effective_rate(record.frequency);
    const uint64_t frames = output_frames(record.sample_count, rate);
    // One input frame at 48000 Hz rounds down to 0 output frames, and frames - 1 below would then
    // wrap.
    if (frames == 0) return;
    // Of a block longer than the queue, only the frames that the cap keeps are made.
    const uint64_t kept = std::min<uint64_t>(frames, kQueueLimit / 2);
    const uint64_t first = frames - kept;
    // Rounding down keeps the last index inside the block: at 22050 Hz, output frames 2 and 3 both
    // read source frame 1.
    auto source_frame = [rate](uint64_t i) {
        return rate == kOutputRate ? i : i * rate / kOutputRate;
    };

    const uint64_t frame_bytes = record.mono ? 2 : 4;
    const uint64_t first_source = source_frame(first);
    const uint64_t start = uint64_t{buffer & kAddressMask} + first_source * frame_bytes;
    const uint64_t size = (source_frame(frames - 1) - first_source + 1) * frame_bytes;
    // Checked before the cast, which would otherwise wrap a start past 32 bits to a low address.
    if (start > UINT32_MAX) guest_fault(static_cast<uint32_t>(start));
    check_guest_range(static_cast<uint32_t>(start), size);
    const uint8_t* base = guest_pointer(static_cast<uint32_t>(start));

    ChannelQueue& queue = state.queues[channel];
    const size_t added = static_cast<size_t>(kept * 2);
    // added is at most kQueueLimit, so the number erased never exceeds the queue's size.
    if (queue.size() + added > kQueueLimit) {
        queue.erase(queue.begin(),
                    queue.begin() + static_cast<ptrdiff_t>(queue.size() + added - kQueueLimit));
    }
    for (uint64_t i = first; i < frames; ++i) {
        const uint8_t* frame = base + (source_frame(i) - first_source) * frame_bytes;
        const int16_t left = sample_at(frame);
        const int16_t right = record.mono ? left : sample_at(frame + 2);
        queue.push_back(scale_sample(left, left_volume));
        queue.push_back(scale_sample(right, right_volume));
    }
}

uint64_t advance_end_time(AudioChannel& channel, uint64_t now) {
    const uint64_t duration = block_duration(channel.sample_count, channel.frequency);
    const uint64_t end = std::min(std::max(now, channel.end_time) + duration, now + 2 * duration);
    channel.end_time = end;
    return end;
}

}  // namespace psp::hle
