#pragma once
// The per-frame mix: all channel queues into exactly as many 44.1 kHz frames as guest time has
// advanced, and the frame loop's sound step that records and plays them.

#include <cstdint>
#include <span>
#include <vector>

#include "audio/channels.h"
#include "audio/host_output.h"

namespace psp::hle {

// Guest microseconds as 44.1 kHz frames, rounded down (exact for any time).
uint64_t frames_at(uint64_t now_us);

// Appends the frames from the last mix up to `now_us`: silence with every queue added in
// channel order, each sum saturated to 16 bits. Nothing when guest time has not moved a frame.
void mix_until(AudioState& state, uint64_t now_us, std::vector<int16_t>& out);

// volume × s / 100 (rounded toward zero) for every sample when the volume is below 100.
void apply_master_volume(std::span<int16_t> samples, int volume);

// What the sound step keeps between frames.
struct SoundFrames {
    std::vector<int16_t> frame;     // this frame's mix
    bool recording = false;         // --wav was given
    std::vector<int16_t> recorded;  // everything mixed so far, before the master volume
};

// The frame loop's step after a slice: mix to `now_us`, record the mix unscaled, then, when the
// output is open and not muted, scale by the master volume and feed the device. The recording
// stops growing once a WAV file could not hold more.
void sound_frame(SoundFrames& frames, AudioState& state, uint64_t now_us, bool muted, int volume,
                 HostAudioOutput& output);

}  // namespace psp::hle
