/*
 * Renders one grain of a SAS instance into interleaved left and right samples. render_grain has
 * the playing voices mixed into dry and wet buses, runs the wet pair frame by frame through a
 * stereo delay line, then adds the optional mix input and clamps to 16 bits. Delay lines and their
 * position live in the instance, so an echo carries on into the next grain.
 */
#include "audio/sas_mix.h"

#include <algorithm>

namespace psp::hle {
namespace {

// Base delays in delay-line entries by reverb type 0..9.
constexpr int64_t kReverbBaseDelay[10] = {0, 1200, 1800, 2400, 3200, 4800, 7200, 5600, 9600, 3600};
constexpr int64_t kReverbLineClamp = 65535;

int16_t clamp_sample(int64_t value) {
    return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
}

void clear_bus(std::vector<int64_t>& bus, uint32_t grain) {
    bus.assign(grain, 0);
}

}  // namespace

uint32_t clamp_grain(uint32_t grain) {
    return std::clamp(grain, kSasGrainMin, kSasGrainMax);
}

ReverbTaps reverb_taps(const SasReverb& r) {
    const int32_t type = std::min(r.type, 9);
    // Type 5 with delay 10 asks for 4800 + 640 = 5440 entries, and the cross tap is 7/10 of that,
    // 3808.
    const int64_t e = std::clamp<int64_t>(
        kReverbBaseDelay[std::max(type, 0)] + 64 * int64_t{std::max(r.delay, 0)}, 64,
        kReverbLineLength - 1);
    const int64_t f2 = std::clamp<int64_t>(e * 7 / 10, 48, kReverbLineLength - 1);
    int64_t fb = int64_t{r.feedback} * 24 + 3000 + (r.type >= 5 ? 1200 : 0);
    // The cap of 7200 stays below 8192, which the shift by 13 turns into a gain of 1, so the echo
    // dies away.
    fb = std::clamp<int64_t>(fb, 0, 7200);
    return {static_cast<uint32_t>(e), static_cast<uint32_t>(f2), static_cast<int32_t>(fb)};
}

void reverb_frame(SasReverb& r, const ReverbTaps& taps, int64_t in_l, int64_t in_r, int64_t& out_l,
                  int64_t& out_r) {
    if (r.buf_l.empty()) {
        r.buf_l.assign(kReverbLineLength, 0);
        r.buf_r.assign(kReverbLineLength, 0);
    }
    // Adding the length first keeps the unsigned sum from wrapping when the position is smaller
    // than the delay.
    const uint32_t i1 = (r.pos + kReverbLineLength - taps.delay) % kReverbLineLength;
    const uint32_t i2 = (r.pos + kReverbLineLength - taps.cross) % kReverbLineLength;
    // Moves the state halfway to a blend of three parts own side and one part other side, which
    // softens the echo.
    r.state_l += (((3 * r.buf_l[i1] + r.buf_r[i2]) >> 2) - r.state_l) >> 1;
    r.state_r += (((3 * r.buf_r[i1] + r.buf_l[i2]) >> 2) - r.state_r) >> 1;
    // Each line is fed back from the other side's state.
    r.buf_l[r.pos] = static_cast<int32_t>(std::clamp<int64_t>(
        in_l + ((int64_t{taps.feedback} * r.state_r) >> 13), -kReverbLineClamp, kReverbLineClamp));
    r.buf_r[r.pos] = static_cast<int32_t>(std::clamp<int64_t>(
        in_r + ((int64_t{taps.feedback} * r.state_l) >> 13), -kReverbLineClamp, kReverbLineClamp));
    r.pos = (r.pos + 1) % kReverbLineLength;
    out_l = (int64_t{r.evol_l} * r.state_l) >> 12;
    out_r = (int64_t{r.evol_r} * r.state_r) >> 12;
}

void render_grain(SasInstance& s, std::span<int16_t> frames, const SasMixIn* mix_in) {
    const uint32_t grain = s.grain;
    clear_bus(s.dry_l, grain);
    clear_bus(s.dry_r, grain);
    clear_bus(s.wet_l, grain);
    clear_bus(s.wet_r, grain);
    // Taken only after the buses are resized, as that may move their storage.
    const SasBuses buses{s.dry_l.data(), s.dry_r.data(), s.wet_l.data(), s.wet_r.data()};
    for (SasVoice& voice : s.voices) {
        // A paused voice is not mixed at all, so it adds nothing to this grain.
        if (voice.on && !voice.paused) mix_voice(voice, buses, grain);
    }

    SasReverb& reverb = s.reverb;
    const bool run_reverb = reverb.type >= 1 && reverb.wet_on;
    const ReverbTaps taps = reverb_taps(reverb);
    for (uint32_t i = 0; i < grain; ++i) {
        int64_t left = reverb.dry_on ? s.dry_l[i] : 0;
        int64_t right = reverb.dry_on ? s.dry_r[i] : 0;
        if (run_reverb) {
            int64_t wet_left, wet_right;
            reverb_frame(reverb, taps, s.wet_l[i], s.wet_r[i], wet_left, wet_right);
            left += wet_left;
            right += wet_right;
        }
        if (mix_in) {
            // Must read the frame before it is overwritten below. A volume of 0x800 is one half:
            // 1000 adds 500.
            left += (int64_t{frames[2 * i]} * mix_in->left) >> 12;
            right += (int64_t{frames[2 * i + 1]} * mix_in->right) >> 12;
        }
        frames[2 * i] = clamp_sample(left);
        frames[2 * i + 1] = clamp_sample(right);
    }
}

}  // namespace psp::hle
