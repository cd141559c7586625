#pragma once
// The SAS ADSR envelope: per-frame curves by mode and the attack/decay/sustain/release states.

#include <algorithm>
#include <cmath>
#include <cstdint>

// The envelope step runs once per frame of every voice inside the mixing loop, whose state must
// stay in registers across it. Forced only when optimising, as elsewhere.
#ifdef __OPTIMIZE__
#define TESSARA_SAS_INLINE [[gnu::always_inline]] inline
#else
#define TESSARA_SAS_INLINE inline
#endif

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

// Rates, modes and sustain level from the two packed ADSR words (low 16 bits of each).
void set_simple_adsr(SasEnvelope& envelope, uint32_t word1, uint32_t word2);

namespace detail {

constexpr int64_t kBendPoint = 0x30000000;
// Heights outside the meaningful 0..full range only arise from odd rates and modes chosen by the
// game. Keeping them within this bound keeps every product of the curves and of the mixer
// (sample × height) inside 64 bits.
constexpr int64_t kHeightBound = int64_t{1} << 40;

// trunc(a × r × 2^-31) in double precision, at least 1.
inline int64_t exponential_step(int64_t a, int64_t r) {
    const double step = std::trunc(static_cast<double>(a) * static_cast<double>(r) * 0x1p-31);
    return step < 1.0 ? 1 : static_cast<int64_t>(step);
}

}  // namespace detail

TESSARA_SAS_INLINE int64_t envelope_curve(int32_t mode, int64_t h, int64_t r) {
    switch (mode) {
        case kCurveLinearUp:
            return h + r;
        case kCurveLinearDown:
            return h - r;
        case kCurveBentUp:
            return h < detail::kBendPoint ? h + r : h + r / 4;
        case kCurveExpDown:
            return h - detail::exponential_step(h, r);
        case kCurveExpUp:
            return h + detail::exponential_step(kEnvelopeFull - h, r);
        default:
            return r;
    }
}

TESSARA_SAS_INLINE void envelope_step(SasEnvelope& e) {
    switch (e.state) {
        case kEnvAttack:
            e.height = envelope_curve(e.attack_mode, e.height, e.attack_rate);
            if (e.height >= kEnvelopeFull || e.height < 0) {
                e.height = kEnvelopeFull;
                e.state = kEnvDecay;
            }
            return;
        case kEnvDecay:
            e.height = envelope_curve(e.decay_mode, e.height, e.decay_rate);
            if (e.height <= e.sustain_level) {
                e.height = e.sustain_level;
                e.state = kEnvSustain;
            }
            break;
        case kEnvSustain:
            e.height = std::clamp(envelope_curve(e.sustain_mode, e.height, e.sustain_rate),
                                  int64_t{0}, kEnvelopeFull);
            return;
        case kEnvRelease:
            e.height = envelope_curve(e.release_mode, e.height, e.release_rate);
            if (e.height <= 0) {
                e.height = 0;
                e.state = kEnvOff;
            }
            break;
        default:
            return;
    }
    // Decay and release may rise without end under an increasing curve the game chose.
    e.height = std::min(e.height, detail::kHeightBound);
}

}  // namespace psp::hle
