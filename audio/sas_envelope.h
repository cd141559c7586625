#pragma once
// The SAS ADSR envelope: per-frame curves by mode and the attack/decay/sustain/release states.

#include <cstdint>

namespace psp::hle {

inline constexpr int64_t kEnvelopeFull = 0x40000000;

enum SasEnvState : int32_t {
    kEnvOff = 0,
    kEnvAttack = 1,
    kEnvDecay = 2,
    kEnvSustain = 3,
    kEnvRelease = 4,
};

enum SasCurve : int32_t {
    kCurveLinearUp = 0,
    kCurveLinearDown = 1,
    kCurveBentUp = 2,
    kCurveExpDown = 3,
    kCurveExpUp = 4,
    // Any other mode sets the height to the rate.
};

struct SasEnvelope {
    int32_t state = kEnvOff;
    int64_t height = 0;
    int64_t attack_rate = 0;
    int64_t decay_rate = 0;
    int64_t sustain_rate = 0;
    int64_t release_rate = 0;
    int64_t sustain_level = 0;
    int32_t attack_mode = kCurveLinearUp;
    int32_t decay_mode = kCurveLinearDown;
    int32_t sustain_mode = kCurveLinearDown;
    int32_t release_mode = kCurveLinearDown;
};

// One frame of curve `mode` from height h at rate r.
int64_t envelope_curve(int32_t mode, int64_t h, int64_t r);
// One frame of the envelope: the curve of the current state, then its end test.
void envelope_step(SasEnvelope& envelope);
// Rates, modes and sustain level from the two packed ADSR words (low 16 bits of each).
void set_simple_adsr(SasEnvelope& envelope, uint32_t word1, uint32_t word2);

}  // namespace psp::hle
