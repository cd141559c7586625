/*
 * Converts the guest clock to an absolute frame count and mixes only the difference from the count
 * kept in the audio state, so rounding never accumulates. The channel queues are drained into that
 * block, which starts as silence. The sound step then copies the block to the recording and, last,
 * scales it in place for the device.
 */
#include "audio/mixer.h"

#include <algorithm>

#include "audio/wav_writer.h"

namespace psp::hle {

uint64_t frames_at(uint64_t now_us) {
    // Split at whole seconds so that the product cannot overflow.
    return now_us / 1000000 * kOutputRate + now_us % 1000000 * kOutputRate / 1000000;
}

void mix_until(AudioState& state, uint64_t now_us, std::vector<int16_t>& out) {
    const uint64_t target = frames_at(now_us);
    if (target <= state.mixed_frames) return;
    const uint64_t frames = target - state.mixed_frames;
    state.mixed_frames = target;
    const size_t begin = out.size();
    out.resize(begin + static_cast<size_t>(frames * 2), 0);
    for (ChannelQueue& queue : state.queues) {
        const size_t taken = std::min<size_t>(queue.size(), static_cast<size_t>(frames * 2));
        auto source = queue.begin();
        for (size_t i = 0; i < taken; ++i, ++source) {
            const int32_t sum = int32_t{out[begin + i]} + *source;
            out[begin + i] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
        }
        // Only what was mixed leaves the queue; a short queue ends up empty and the zeros after it
        // stay.
        queue.erase(queue.begin(), source);
    }
}

void apply_master_volume(std::span<int16_t> samples, int volume) {
    volume = std::clamp(volume, 0, 100);
    if (volume >= 100) return;
    for (int16_t& sample : samples) sample = static_cast<int16_t>(volume * sample / 100);
}

void sound_frame(SoundFrames& frames, AudioState& state, uint64_t now_us, bool muted, int volume,
                 HostAudioOutput& output) {
    frames.frame.clear();
    mix_until(state, now_us, frames.frame);
    if (frames.recording) {
        // The inner min keeps the unsigned subtraction from wrapping if the recording is ever past
        // the limit.
        const size_t room = kWavMaxSamples - std::min(kWavMaxSamples, frames.recorded.size());
        const size_t kept = std::min(room, frames.frame.size());
        frames.recorded.insert(frames.recorded.end(), frames.frame.begin(),
                               frames.frame.begin() + static_cast<ptrdiff_t>(kept));
    }
    if (!output.is_open() || muted) return;
    // This overwrites the frame, so it must come after the recording has taken its copy.
    apply_master_volume(frames.frame, volume);
    feed_host_audio(output, frames.frame);
}

}  // namespace psp::hle
