/*
 * Answers the guest's __sceSas calls by turning CPU registers into changes of host-side
 * SasInstance state. A handler finds its instance through a0, the core address, reads its other
 * arguments, acts on a voice, the reverb or the whole core, and puts its answer in the result
 * register. Setters only store state; sound is made when one of the two Core calls renders a grain
 * into the guest's buffer. The instances live in one process-wide table, and the handlers can be
 * reached by name once register_sas has run.
 */
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "audio/sas.h"
#include "cpu/guest_memory.h"
#include "kernel/guest_access.h"
#include "kernel/hle_table.h"

namespace psp::hle {
namespace {

std::map<uint32_t, std::unique_ptr<SasInstance>>& instances() {
    static std::map<uint32_t, std::unique_ptr<SasInstance>> table;
    return table;
}

// An address not seen before gets a fresh instance with default settings, so a guest call works
// even without an earlier Init.
SasInstance& core(const CpuContext& c) {
    return sas_instance(arg(c, 0));
}
int32_t signed_arg(const CpuContext& c, int index) {
    return static_cast<int32_t>(arg(c, index));
}
// Widens with the sign: 0xFFFFFFFF becomes -1, not 4294967295.
int64_t extended_arg(const CpuContext& c, int index) {
    return signed_arg(c, index);
}

// The voice named by a1, or null after answering the invalid-voice error.
SasVoice* voice_arg(CpuContext& c) {
    const uint32_t number = arg(c, 1);
    // The comparison is unsigned, so a guest's -1 arrives as 0xFFFFFFFF and is refused along with
    // 32 and above. The error is already in the result register when null is returned, so callers
    // must not write another result.
    if (number >= kSasVoices) {
        result(c, kSasErrorInvalidVoice);
        return nullptr;
    }
    return &core(c).voices[number];
}

// Renders into the guest buffer at `address`, which must hold the whole grain.
void render_to_guest(SasInstance& s, uint32_t address, const SasMixIn* mix_in) {
    // A frame is two 16-bit samples, so a grain of 256 needs 1024 bytes.
    const uint64_t bytes = uint64_t{s.grain} * 4;
    // Checked before rendering, so a bad buffer faults before the voices and the reverb have moved
    // on.
    check_guest_range(address, bytes);
    std::vector<int16_t> frames(size_t{s.grain} * 2);
    // The guest's samples are needed only as mix input; otherwise the zeroed frames are simply
    // overwritten.
    if (mix_in) std::memcpy(frames.data(), guest_pointer(address), bytes);
    render_grain(s, frames, mix_in);
    copy_to_guest(address, frames.data(), bytes);
}

void sceSasInit(CpuContext& c) {
    SasInstance& s = core(c);
    // Assigns in place, so voices, reverb and pause states fall back to defaults while the table
    // entry stays the same. It must come before the grain and output mode are stored, or it would
    // wipe them.
    s = SasInstance{};
    s.grain = clamp_grain(arg(c, 1));
    s.output_mode = signed_arg(c, 3);
    result(c, 0);
}

void sceSasCore(CpuContext& c) {
    render_to_guest(core(c), arg(c, 1), nullptr);
    result(c, 0);
}

// The buffer in a1 is both input and output: its samples are scaled by the volumes in a2 and a3
// and replaced by the sum.
void sceSasCoreWithMix(CpuContext& c) {
    const SasMixIn mix_in{signed_arg(c, 2), signed_arg(c, 3)};
    render_to_guest(core(c), arg(c, 1), &mix_in);
    result(c, 0);
}

void sceSasSetVoice(CpuContext& c) {
    if (SasVoice* v = voice_arg(c)) {
        set_vag_source(*v, arg(c, 2), arg(c, 3), arg(c, 4) != 0);
        result(c, 0);
    }
}

void sceSasSetVoicePCM(CpuContext& c) {
    if (SasVoice* v = voice_arg(c)) {
        // The loop position is signed so that 0xFFFFFFFF arrives as -1.
        set_pcm_source(*v, arg(c, 2), arg(c, 3), signed_arg(c, 4));
        result(c, 0);
    }
}

void sceSasSetNoise(CpuContext& c) {
    if (SasVoice* v = voice_arg(c)) {
        set_noise_source(*v, signed_arg(c, 2));
        result(c, 0);
    }
}

void sceSasSetPitch(CpuContext& c) {
    if (SasVoice* v = voice_arg(c)) {
        // The limit is applied while the value is still unsigned, so 0xFFFFFFFF ends at
        // kSasPitchMax and not as a negative pitch.
        v->pitch = static_cast<int32_t>(std::min(arg(c, 2), kSasPitchMax));
        result(c, 0);
    }
}

void sceSasSetVolume(CpuContext& c) {
    if (SasVoice* v = voice_arg(c)) {
        v->vol_l = signed_arg(c, 2);
        v->vol_r = signed_arg(c, 3);
        v->fx_l = signed_arg(c, 4);
        v->fx_r = signed_arg(c, 5);
        result(c, 0);
    }
}

void sceSasSetSL(CpuContext& c) {
    if (SasVoice* v = voice_arg(c)) {
        v->env.sustain_level = extended_arg(c, 2);
        result(c, 0);
    }
}

// Flag bits of the ADSR setters: 0 attack, 1 decay, 2 sustain, 3 release; values from a3 on.
template <typename T, typename Value>
void set_flagged(const CpuContext& c, T& attack, T& decay, T& sustain, T& release, Value value) {
    // Values keep fixed places whatever the flags: 0b1010 takes decay from argument 4 and release
    // from argument 6, and skips 3 and 5. Unflagged targets keep their old values.
    const uint32_t flags = arg(c, 2);
    if (flags & 1) attack = value(3);
    if (flags & 2) decay = value(4);
    if (flags & 4) sustain = value(5);
    if (flags & 8) release = value(6);
}

void sceSasSetADSR(CpuContext& c) {
    if (SasVoice* v = voice_arg(c)) {
        SasEnvelope& e = v->env;
        // Rates are read as sign-extended 64-bit values, while the modes in the next setter stay
        // 32-bit.
        set_flagged(c, e.attack_rate, e.decay_rate, e.sustain_rate, e.release_rate,
                    [&](int i) { return extended_arg(c, i); });
        result(c, 0);
    }
}

void sceSasSetADSRmode(CpuContext& c) {
    if (SasVoice* v = voice_arg(c)) {
        SasEnvelope& e = v->env;
        set_flagged(c, e.attack_mode, e.decay_mode, e.sustain_mode, e.release_mode,
                    [&](int i) { return signed_arg(c, i); });
        result(c, 0);
    }
}

void sceSasSetSimpleADSR(CpuContext& c) {
    if (SasVoice* v = voice_arg(c)) {
        set_simple_adsr(v->env, arg(c, 2), arg(c, 3));
        result(c, 0);
    }
}

void sceSasSetKeyOn(CpuContext& c) {
    if (SasVoice* v = voice_arg(c)) {
        key_on(*v);
        result(c, 0);
    }
}

void sceSasSetKeyOff(CpuContext& c) {
    if (SasVoice* v = voice_arg(c)) {
        key_off(*v);
        result(c, 0);
    }
}

void sceSasSetPause(CpuContext& c) {
    // This argument is a mask, not a voice number, so there is no invalid-voice answer. Mask 5
    // touches voices 0 and 2, and the others keep their state.
    const uint32_t mask = arg(c, 1);
    const bool pause = arg(c, 2) != 0;
    SasInstance& s = core(c);
    for (int i = 0; i < kSasVoices; ++i) {
        if (mask & (1u << i)) s.voices[static_cast<size_t>(i)].paused = pause;
    }
    result(c, 0);
}

// Collects one bit per voice, voice 0 in bit 0; the literal 1u keeps the shift for voice 31
// unsigned.
template <typename Test>
uint32_t voice_bits(const SasInstance& s, Test test) {
    uint32_t bits = 0;
    for (int i = 0; i < kSasVoices; ++i) {
        if (test(s.voices[static_cast<size_t>(i)])) bits |= 1u << i;
    }
    return bits;
}

void sceSasGetPauseFlag(CpuContext& c) {
    result(c, voice_bits(core(c), [](const SasVoice& v) { return v.paused; }));
}

void sceSasGetEndFlag(CpuContext& c) {
    // The flag is the inverse of `on`, so a voice that was never started also counts as ended and
    // a fresh core answers 0xFFFFFFFF.
    result(c, voice_bits(core(c), [](const SasVoice& v) { return !v.on; }));
}

void sceSasGetEnvelopeHeight(CpuContext& c) {
    // The height itself is the answer, so there is no separate success code.
    if (SasVoice* v = voice_arg(c)) result(c, static_cast<uint32_t>(v->env.height));
}

void sceSasGetAllEnvelopeHeights(CpuContext& c) {
    const SasInstance& s = core(c);
    const uint32_t buffer = arg(c, 1);
    // Checking all 128 bytes first means a buffer that runs out of memory faults before a single
    // height is written.
    check_guest_range(buffer, kSasVoices * 4);
    for (int i = 0; i < kSasVoices; ++i) {
        write32(buffer + 4 * static_cast<uint32_t>(i),
                static_cast<uint32_t>(s.voices[static_cast<size_t>(i)].env.height));
    }
    result(c, 0);
}

void sceSasSetGrain(CpuContext& c) {
    // An out-of-range grain is clamped, not refused, and the call still answers 0.
    core(c).grain = clamp_grain(arg(c, 1));
    result(c, 0);
}

void sceSasGetGrain(CpuContext& c) {
    result(c, core(c).grain);
}

void sceSasSetOutputmode(CpuContext& c) {
    core(c).output_mode = signed_arg(c, 1);
    result(c, 0);
}

void sceSasGetOutputmode(CpuContext& c) {
    result(c, static_cast<uint32_t>(core(c).output_mode));
}

void sceSasRevType(CpuContext& c) {
    // Stored as given; reverb_taps limits it when a grain is rendered.
    core(c).reverb.type = signed_arg(c, 1);
    result(c, 0);
}

void sceSasRevParam(CpuContext& c) {
    SasReverb& r = core(c).reverb;
    r.delay = signed_arg(c, 1);
    r.feedback = signed_arg(c, 2);
    result(c, 0);
}

void sceSasRevEVOL(CpuContext& c) {
    SasReverb& r = core(c).reverb;
    r.evol_l = signed_arg(c, 1);
    r.evol_r = signed_arg(c, 2);
    result(c, 0);
}

void sceSasRevVON(CpuContext& c) {
    SasReverb& r = core(c).reverb;
    r.dry_on = arg(c, 1) != 0;
    r.wet_on = arg(c, 2) != 0;
    result(c, 0);
}

constexpr HleFunction kSasFunctions[] = {
    {"__sceSasInit", sceSasInit},
    {"__sceSasCore", sceSasCore},
    {"__sceSasCoreWithMix", sceSasCoreWithMix},
    {"__sceSasSetVoice", sceSasSetVoice},
    {"__sceSasSetVoicePCM", sceSasSetVoicePCM},
    {"__sceSasSetNoise", sceSasSetNoise},
    {"__sceSasSetPitch", sceSasSetPitch},
    {"__sceSasSetVolume", sceSasSetVolume},
    {"__sceSasSetSL", sceSasSetSL},
    {"__sceSasSetADSR", sceSasSetADSR},
    {"__sceSasSetADSRmode", sceSasSetADSRmode},
    {"__sceSasSetSimpleADSR", sceSasSetSimpleADSR},
    {"__sceSasSetKeyOn", sceSasSetKeyOn},
    {"__sceSasSetKeyOff", sceSasSetKeyOff},
    {"__sceSasSetPause", sceSasSetPause},
    {"__sceSasGetPauseFlag", sceSasGetPauseFlag},
    {"__sceSasGetEndFlag", sceSasGetEndFlag},
    {"__sceSasGetEnvelopeHeight", sceSasGetEnvelopeHeight},
    {"__sceSasGetAllEnvelopeHeights", sceSasGetAllEnvelopeHeights},
    {"__sceSasSetGrain", sceSasSetGrain},
    {"__sceSasGetGrain", sceSasGetGrain},
    {"__sceSasSetOutputmode", sceSasSetOutputmode},
    {"__sceSasGetOutputmode", sceSasGetOutputmode},
    {"__sceSasRevType", sceSasRevType},
    {"__sceSasRevParam", sceSasRevParam},
    {"__sceSasRevEVOL", sceSasRevEVOL},
    {"__sceSasRevVON", sceSasRevVON},
};
// A handler added to or dropped from the table must change this count too.
static_assert(std::size(kSasFunctions) == 27);

}  // namespace

SasInstance& sas_instance(uint32_t core_address) {
    // Masking makes the cached and uncached addresses of one core share an instance: 0x48B00000
    // finds the entry of 0x08B00000.
    std::unique_ptr<SasInstance>& slot = instances()[core_address & kAddressMask];
    if (!slot) slot = std::make_unique<SasInstance>();
    return *slot;
}

// Destroys the instances, so references obtained from sas_instance earlier must not be used
// afterwards.
void reset_sas_instances() {
    instances().clear();
}

void register_sas() {
    register_table(kSasFunctions);
}

}  // namespace psp::hle
