#pragma once
// A SAS synthesiser instance: its voices, the reverb, and the mixing of one grain of stereo
// frames.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/sas_voice.h"

namespace psp::hle {

inline constexpr uint32_t kSasGrainDefault = 256;
inline constexpr uint32_t kSasGrainMin = 64;
inline constexpr uint32_t kSasGrainMax = 2048;
inline constexpr uint32_t kReverbLineLength = 0x6000;

struct SasReverb {
    int32_t type = 0;  // 0 off; 1..9 a base delay; above 9 as 9
    int32_t delay = 0;
    int32_t feedback = 0;
    int32_t evol_l = 0;
    int32_t evol_r = 0;
    bool dry_on = true;
    bool wet_on = false;
    // The delay lines, kReverbLineLength entries each once the reverb first runs; empty lines
    // read as zeros.
    std::vector<int32_t> buf_l;
    std::vector<int32_t> buf_r;
    uint32_t pos = 0;
    int32_t state_l = 0;
    int32_t state_r = 0;
};

// The reverb's taps and feedback from its parameters, fixed for a grain.
struct ReverbTaps {
    uint32_t delay;    // main tap, entries back from pos
    uint32_t cross;    // cross tap
    int32_t feedback;  // in 1/8192
};
ReverbTaps reverb_taps(const SasReverb& reverb);
// One frame of the reverb on the wet inputs; writes its two outputs after evol.
void reverb_frame(SasReverb& reverb, const ReverbTaps& taps, int64_t in_l, int64_t in_r,
                  int64_t& out_l, int64_t& out_r);

struct SasInstance {
    uint32_t grain = kSasGrainDefault;
    int32_t output_mode = 0;
    std::array<SasVoice, kSasVoices> voices{};
    SasReverb reverb;
    // Mixing buses, grain entries each, cleared by every render. Sums are kept in 64 bits so
    // that no volume the game sets can wrap them before the output clamp.
    std::vector<int64_t> dry_l, dry_r, wet_l, wet_r;
};

// Volumes of the previous buffer contents that __sceSasCoreWithMix adds (4096 = unity).
struct SasMixIn {
    int32_t left;
    int32_t right;
};

uint32_t clamp_grain(uint32_t grain);

// Renders one grain into `frames` (grain interleaved left/right pairs). With `mix_in`, the
// previous contents of `frames` are added at its volumes.
void render_grain(SasInstance& instance, std::span<int16_t> frames, const SasMixIn* mix_in);

}  // namespace psp::hle
