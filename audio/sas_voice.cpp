/*
 * Turns a voice's source into enveloped samples and adds them to the mixing buses. A source setter
 * describes the data, key_on rewinds the voice and fetches its first sample, and mix_voice then
 * plays it in chunks. Playing interpolates between two neighbouring samples, prev and cur, and
 * fetches a new one each time the phase passes a whole step. A failed fetch sets `ended`, which
 * silences the source at once but turns the voice off only after its last real sample has been
 * played.
 */
#include "audio/sas_voice.h"

#include <algorithm>
#include <cstring>

#include "cpu/guest_memory.h"
#include "kernel/guest_access.h"

namespace psp::hle {
namespace {

// Past the last block whatever the size: (block + 1) × 16 in 64 bits exceeds every u32 size.
constexpr uint32_t kNoBlock = 0xFFFFFFFF;
// The phase is a 12-bit fraction of the way from prev to cur; this is one whole source sample.
constexpr uint32_t kPhaseUnit = 0x1000;

// Host bytes of [address + offset, +length) of the voice's source. Reads inside a source range
// already known to be valid skip the check; any other read outside guest memory is the fatal
// guest fault.
const uint8_t* source_bytes(const SasVoice& voice, uint64_t offset, uint32_t length) {
    // The sum is kept in 64 bits so that an offset past the top of the address space is caught
    // below instead of wrapping to a low address.
    const uint64_t start = uint64_t{voice.address} + offset;
    if (!voice.source_valid) {
        if (start > 0xFFFFFFFFu) guest_fault(static_cast<uint32_t>(start));
        check_guest_range(static_cast<uint32_t>(start), length);
    }
    return guest_pointer(static_cast<uint32_t>(start));
}

// `size` is in the unit of the source type, while `bytes` is the length used for the range check.
// An empty source is never marked valid. The play position is left as it was; only key_on rewinds
// it.
void set_source(SasVoice& voice, int32_t type, uint32_t address, uint32_t size, uint64_t bytes) {
    voice.type = type;
    voice.address = address & kAddressMask;
    voice.size = size;
    voice.source_valid = bytes > 0 && guest_range_valid(voice.address, bytes);
}

TESSARA_SAS_INLINE int32_t pcm_sample(SasVoice& v) {
    uint32_t index = v.pcm_pos;
    // The end is noticed on the fetch after the last sample. With 100 samples and loop position
    // 50, the fetch at index 100 reads sample 50 instead. A loop position that is negative or not
    // inside the source ends the voice.
    if (index >= v.size) {
        if (v.pcm_loop_pos < 0 || static_cast<uint32_t>(v.pcm_loop_pos) >= v.size) {
            v.ended = true;
            return 0;
        }
        index = static_cast<uint32_t>(v.pcm_loop_pos);
    }
    int16_t sample;
    // A guest address may be odd, so the sample is copied instead of read through an int16_t
    // pointer.
    std::memcpy(&sample, source_bytes(v, uint64_t{index} * 2, 2), 2);
    v.pcm_pos = index + 1;
    return sample;
}

TESSARA_SAS_INLINE int32_t noise_sample(SasVoice& v) {
    const int32_t step = v.noise_freq & 0x3F;
    // The register is clocked at most once per fetch, when the counter reaches 32. Step 4 adds 16
    // and so clocks every second fetch; from step 5 upwards every fetch clocks. The cap at 15
    // bounds the shift.
    v.noise_counter += 1u << (step < 15 ? step : 15);
    if (v.noise_counter >= 32) {
        v.noise_counter &= 31;
        const uint16_t old = v.noise_lfsr;
        // The exclusive-or of the two lowest bits enters at bit 14, so 0x4001 becomes 0x6000. A
        // register of 0 would stay 0 for good, hence the reseed.
        uint16_t next = static_cast<uint16_t>((old >> 1) | (((old ^ (old >> 1)) & 1) << 14));
        v.noise_lfsr = next == 0 ? 0x4001 : next;
    }
    // Maps the 15 register bits to even values from -32768 to 32766.
    return (v.noise_lfsr & 0x7FFF) * 2 - 0x8000;
}

}  // namespace

void set_vag_source(SasVoice& voice, uint32_t address, uint32_t size_bytes, bool loop) {
    set_source(voice, kVoiceVag, address, size_bytes, size_bytes);
    voice.loop = loop;
}

void set_pcm_source(SasVoice& voice, uint32_t address, uint32_t samples, int32_t loop_pos) {
    // The byte count is computed in 64 bits, since doubling a large sample count would overflow
    // 32.
    set_source(voice, kVoicePcm, address, samples, uint64_t{samples} * 2);
    voice.pcm_loop_pos = loop_pos;
}

void set_noise_source(SasVoice& voice, int32_t noise_freq) {
    voice.type = kVoiceNoise;
    voice.noise_freq = noise_freq;
}

bool decode_next_block(SasVoice& v) {
    // A block must fit completely: with 47 bytes, blocks 0 and 1 decode and the third fails. A
    // failure here or at the end marker leaves the voice unchanged.
    if ((uint64_t{v.block} + 1) * kVagBlockBytes > v.size) return false;
    const uint8_t* block = source_bytes(v, uint64_t{v.block} * kVagBlockBytes, kVagBlockBytes);
    const uint8_t flags = block[1];
    // The marker also contains the loop start and loop end bits, so it has to be tested before
    // them.
    if (flags == kVagEndMarker) return false;
    if (flags & kVagLoopStart) v.loop_block = static_cast<int32_t>(v.block);
    decode_vag_samples(block, v.hist1, v.hist2, v.decoded.data());
    ++v.block;
    if (flags & kVagLoopEnd) {
        // The loop end block itself still plays; only the choice of the next one changes. Without
        // a usable loop start, kNoBlock makes the next call fail its size test. The predictor
        // history runs on across the jump.
        v.block = v.loop && v.loop_block >= 0 ? static_cast<uint32_t>(v.loop_block) : kNoBlock;
    }
    v.decoded_index = 0;
    return true;
}

namespace {

// The next sample of a voice whose type is known at compile time; 0 and `ended` when it fails.
template <int32_t Type>
TESSARA_SAS_INLINE int32_t fetch_typed(SasVoice& v) {
    // Once set, `ended` holds until key_on, so a source is not read again after a failed fetch.
    if (v.ended) return 0;
    if constexpr (Type == kVoiceVag) {
        if (v.decoded_index < kVagBlockSamples || decode_next_block(v)) {
            return v.decoded[static_cast<size_t>(v.decoded_index++)];
        }
    } else if constexpr (Type == kVoicePcm) {
        return pcm_sample(v);
    } else if constexpr (Type == kVoiceNoise) {
        return noise_sample(v);
    }
    v.ended = true;
    return 0;
}

}  // namespace

int32_t fetch_sample(SasVoice& v) {
    switch (v.type) {
        case kVoiceVag:
            return fetch_typed<kVoiceVag>(v);
        case kVoicePcm:
            return fetch_typed<kVoicePcm>(v);
        case kVoiceNoise:
            return fetch_typed<kVoiceNoise>(v);
        default:
            return fetch_typed<kVoiceNone>(v);
    }
}

void key_on(SasVoice& v) {
    if (v.type != kVoiceVag && v.type != kVoicePcm && v.type != kVoiceNoise) return;
    v.block = 0;
    v.pcm_pos = 0;
    v.loop_block = -1;
    v.hist1 = 0;
    v.hist2 = 0;
    // Marks the decoded block as used up, so the fetch below decodes block 0. All the position
    // fields must be reset before that fetch. The noise register is deliberately not among them.
    v.decoded_index = kVagBlockSamples;
    v.ended = false;
    v.phase = 0;
    v.prev = 0;
    v.noise_counter = 0;
    v.cur = fetch_sample(v);
    // If even the first fetch failed, the first whole step turns the voice off.
    v.ended_prev = v.ended;
    v.env.height = 0;
    v.env.state = kEnvAttack;
    v.on = true;
    v.paused = false;
}

void key_off(SasVoice& v) {
    // Only the envelope state changes; the voice goes on playing until the envelope reaches its
    // off state.
    if (v.on && v.env.state != kEnvOff) v.env.state = kEnvRelease;
}

namespace {

// Adds `count` enveloped samples into two buses at their volumes; a plain loop that the
// compiler can vectorise.
void add_to_buses(const int32_t* g, uint32_t count, int64_t vol_l, int64_t vol_r, int64_t* left,
                  int64_t* right) {
    for (uint32_t t = 0; t < count; ++t) {
        left[t] += (g[t] * vol_l) >> 12;
        right[t] += (g[t] * vol_r) >> 12;
    }
}

// The voice's enveloped output for up to `frames` frames into `g`; answers the number of frames
// it played. The per-frame state lives in locals so that it stays in registers; only the source
// fetch works on the voice itself.
template <int32_t Type>
uint32_t play_typed(SasVoice& v, int32_t* g, uint32_t frames) {
    const uint32_t pitch = static_cast<uint32_t>(v.pitch);
    uint32_t phase = v.phase;
    int32_t prev = v.prev;
    int32_t cur = v.cur;
    bool ended_prev = v.ended_prev;
    bool on = v.on;
    SasEnvelope env = v.env;
    uint32_t t = 0;
    for (; t < frames && on; ++t) {
        // Half way (phase 0x800) between 100 and 200 this gives 150. The product is taken in 64
        // bits.
        const int32_t out = prev + static_cast<int32_t>((int64_t{phase} * (cur - prev)) >> 12);
        phase += pitch;
        while (phase >= kPhaseUnit && on) {
            phase -= kPhaseUnit;
            // `ended_prev` lags `ended` by one step, which lets the last real sample, now in prev,
            // be played before the voice stops.
            if (ended_prev) on = false;
            prev = cur;
            cur = fetch_typed<Type>(v);
            ended_prev = v.ended;
        }
        // The envelope advances once per output frame whatever the pitch, and before scaling. A
        // frame that turns the voice off is still written and counted.
        envelope_step(env);
        if (env.state == kEnvOff) on = false;
        g[t] = static_cast<int32_t>((int64_t{out} * env.height) >> 30);
    }
    v.phase = phase;
    v.prev = prev;
    v.cur = cur;
    v.ended_prev = ended_prev;
    v.on = on;
    v.env = env;
    return t;
}

uint32_t play(SasVoice& v, int32_t* g, uint32_t frames) {
    switch (v.type) {
        case kVoiceVag:
            return play_typed<kVoiceVag>(v, g, frames);
        case kVoicePcm:
            return play_typed<kVoicePcm>(v, g, frames);
        case kVoiceNoise:
            return play_typed<kVoiceNoise>(v, g, frames);
        default:
            return play_typed<kVoiceNone>(v, g, frames);
    }
}

}  // namespace

void mix_voice(SasVoice& v, const SasBuses& buses, uint32_t frames) {
    constexpr uint32_t kChunk = 256;
    int32_t g[kChunk];
    // play returns fewer frames than asked only when the voice goes off, which also ends this
    // loop. `paused` is not tested here, so the caller has to skip paused voices.
    for (uint32_t done = 0; done < frames && v.on;) {
        const uint32_t played = play(v, g, std::min(kChunk, frames - done));
        add_to_buses(g, played, v.vol_l, v.vol_r, buses.dry_l + done, buses.dry_r + done);
        if (v.fx_l != 0 || v.fx_r != 0) {
            add_to_buses(g, played, v.fx_l, v.fx_r, buses.wet_l + done, buses.wet_r + done);
        }
        done += played;
    }
}

}  // namespace psp::hle
