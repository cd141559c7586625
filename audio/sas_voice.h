#pragma once
// One SAS voice: its source (VAG blocks, 16-bit PCM samples or noise), play position, envelope
// and volumes.

#include <array>
#include <cstdint>

#include "audio/sas_envelope.h"
#include "audio/sas_vag.h"

namespace psp::hle {

inline constexpr int kSasVoices = 32;
inline constexpr int32_t kSasPitchUnit = 0x1000;  // one source sample per output frame
inline constexpr uint32_t kSasPitchMax = 0x4000;
inline constexpr int32_t kSasVolumeUnit = 0x1000;

enum SasVoiceType : int32_t { kVoiceNone = 0, kVoiceVag = 1, kVoicePcm = 2, kVoiceNoise = 3 };

struct SasVoice {
    int32_t type = kVoiceNone;
    uint32_t address = 0;  // reduced to the guest address space
    uint32_t size = 0;     // VAG: bytes; PCM: samples
    // The whole source range lies in guest memory, so reads inside it need no check.
    bool source_valid = false;
    bool loop = false;
    int32_t pcm_loop_pos = -1;
    int32_t noise_freq = 0;
    uint32_t noise_counter = 0;
    uint16_t noise_lfsr = 0x4001;
    uint32_t block = 0;
    uint32_t pcm_pos = 0;
    int32_t loop_block = -1;
    int32_t hist1 = 0;
    int32_t hist2 = 0;
    std::array<int16_t, kVagBlockSamples> decoded{};
    int32_t decoded_index = kVagBlockSamples;
    bool ended = false;
    bool ended_prev = false;
    bool on = false;
    bool paused = false;
    int32_t pitch = kSasPitchUnit;
    uint32_t phase = 0;
    int32_t prev = 0;
    int32_t cur = 0;
    int32_t vol_l = kSasVolumeUnit;
    int32_t vol_r = kSasVolumeUnit;
    int32_t fx_l = 0;
    int32_t fx_r = 0;
    SasEnvelope env;
};

void set_vag_source(SasVoice& voice, uint32_t address, uint32_t size_bytes, bool loop);
void set_pcm_source(SasVoice& voice, uint32_t address, uint32_t samples, int32_t loop_pos);
void set_noise_source(SasVoice& voice, int32_t noise_freq);

// Restarts a voice of type 1..3 from its first source sample with the envelope in attack; a
// voice without a source is left alone.
void key_on(SasVoice& voice);
// Starts the release of a playing voice.
void key_off(SasVoice& voice);

// Decodes the next VAG block into `decoded`; false at the end marker or past the data.
bool decode_next_block(SasVoice& voice);
// The next source sample; a failed fetch sets `ended` and yields 0.
int32_t fetch_sample(SasVoice& voice);

// Buses of one grain that voices are mixed into.
struct SasBuses {
    int64_t* dry_l;
    int64_t* dry_r;
    int64_t* wet_l;
    int64_t* wet_r;
};

// Mixes up to `frames` frames of a playing, unpaused voice into the buses.
void mix_voice(SasVoice& voice, const SasBuses& buses, uint32_t frames);

}  // namespace psp::hle
