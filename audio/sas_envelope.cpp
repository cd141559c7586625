/*
 * Unpacks two 16-bit words of bit fields into the rates, curve modes and sustain level that the
 * per-frame envelope step reads. Attack and sustain share one rate formula, while decay and
 * exponential release share a halving one. The current state and height are left alone.
 */
#include "audio/sas_envelope.h"

#include <algorithm>
#include <cmath>

namespace psp::hle {
namespace {

// ((7 - (x & 3)) << base_shift) >> (x >> 2), or 0 for 0x7F; never 0 otherwise.
int64_t rate_from_code(uint32_t x, int base_shift) {
    if (x == 0x7F) return 0;
    // Code 5 gives (6 << 26) >> 1, or 0x0C000000.
    const int64_t rate = (int64_t{7 - static_cast<int32_t>(x & 3)} << base_shift) >> (x >> 2);
    return rate == 0 ? 1 : rate;
}

int64_t halving_rate(uint32_t shift) {
    // Shift 0 gives one less than 0x80000000, the largest signed 32-bit value.
    return shift == 0 ? 0x7FFFFFFF : int64_t{0x80000000u >> shift};
}

}  // namespace

void set_simple_adsr(SasEnvelope& e, uint32_t word1, uint32_t word2) {
    const uint32_t w1 = word1 & 0xFFFF;
    const uint32_t w2 = word2 & 0xFFFF;

    e.attack_rate = rate_from_code((w1 >> 8) & 0x7F, 26);
    e.attack_mode = (w1 & 0x8000) ? kCurveBentUp : kCurveLinearUp;

    e.decay_rate = halving_rate((w1 >> 4) & 0xF);
    e.decay_mode = kCurveExpDown;

    // Sixteen levels, from 1 << 26 up to 16 << 26, which equals the full height.
    e.sustain_level = int64_t{(w1 & 0xF) + 1} << 26;

    switch (w2 >> 13) {
        case 0:
            e.sustain_mode = kCurveLinearUp;
            break;
        case 2:
            e.sustain_mode = kCurveLinearDown;
            break;
        case 4:
            e.sustain_mode = kCurveBentUp;
            break;
        default:
            e.sustain_mode = kCurveExpDown;
            break;
    }
    e.sustain_rate = rate_from_code((w2 >> 6) & 0x7F, e.sustain_mode == kCurveExpDown ? 24 : 26);

    const uint32_t r = w2 & 0x1F;
    e.release_mode = (w2 & 0x20) ? kCurveExpDown : kCurveLinearDown;
    // Tested before the mode, so 31 gives a zero rate on either curve.
    if (r == 31) {
        e.release_rate = 0;
    } else if (e.release_mode == kCurveExpDown) {
        e.release_rate = halving_rate(r);
    } else if (r == 30) {
        e.release_rate = 0x40000000;
    } else if (r == 29) {
        e.release_rate = 1;
    } else {
        // Here r is at most 28, so the rate never falls below 1.
        e.release_rate = 0x10000000 >> r;
    }
}

}  // namespace psp::hle
