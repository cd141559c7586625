/*
 * Turns raw device readings into the pad, joystick, stick and direction fields of an input sample.
 * poll_devices drives the rest: it reads or scans for a pad, falls back to a joystick when no pad
 * answers, and passes the reading to apply_pad or apply_joystick, which both go through map_stick.
 * What must outlive a poll sits in the caller's DeviceState. Direction bits are OR'ed in and never
 * cleared here, so the caller has to supply a fresh sample for each poll.
 */
#include "input/pad_rules.h"

#include <algorithm>
#include <cmath>

namespace psp {
namespace {

constexpr double kStickHalf = 0.5;
constexpr double kNeutralLimit = 0.3;
constexpr int kSdlAxisMax = 32767;

// Clamps before the cast, since converting an out-of-range double to uint8_t is undefined.
// Fractions are cut, so 191.5 gives 191.
uint8_t stick_byte(double value) {
    return static_cast<uint8_t>(std::trunc(std::clamp(value, 0.0, 255.0)));
}

bool in_range(uint32_t value, uint32_t low, uint32_t high) {
    return value >= low && value <= high;
}

}  // namespace

// Full deflection gives 128 + 127 = 255 one way and 128 - 127 = 1 the other; 0 needs an input
// slightly past -1. The y byte is flipped because it grows downwards.
void map_stick(double x, double y, InputSample& sample) {
    sample.stick_x = stick_byte(x * 127 + 128);
    sample.stick_y = stick_byte(128 - y * 127);
    if (x < -kStickHalf) sample.direct_bits |= kDirectLeft;
    if (x > kStickHalf) sample.direct_bits |= kDirectRight;
    if (y > kStickHalf) sample.direct_bits |= kDirectUp;
    if (y < -kStickHalf) sample.direct_bits |= kDirectDown;
}

// A direction covers 6999 either side of its centre, so Right spans 9000 - 6999 = 2001 to 15999.
// Neighbours overlap around the diagonals: 2001 to 6999 presses Up and Right.
uint32_t hat_bits(uint32_t hat) {
    if (hat > kHatLastAngle) return 0;
    uint32_t bits = 0;
    // Up wraps through 0 and so needs two half-ranges. Without the early return, the centred value
    // 65535 would land in the upper one.
    if (hat > 29000 || hat < 7000) bits |= kDirectUp;
    if (in_range(hat, 2001, 15999)) bits |= kDirectRight;
    if (in_range(hat, 11001, 24999)) bits |= kDirectDown;
    if (in_range(hat, 20001, 33999)) bits |= kDirectLeft;
    return bits;
}

uint32_t pad_buttons_of(const PadReading& reading) {
    uint32_t bits = 0;
    for (size_t i = 0; i < std::size(kPadSourceBits); ++i) {
        // The table position becomes the bit number: 0x1000 is entry 0 and sets bit 0.
        if (reading.buttons & kPadSourceBits[i]) bits |= 1u << i;
    }
    if (reading.left_trigger > kTriggerThreshold) bits |= 1u << kLeftTriggerButton;
    if (reading.right_trigger > kTriggerThreshold) bits |= 1u << kRightTriggerButton;
    return bits;
}

void apply_pad(const PadReading& reading, InputSample& sample) {
    sample.pad_present = true;
    sample.pad_buttons = pad_buttons_of(reading);
    map_stick(reading.thumb_x, reading.thumb_y, sample);
}

// 64-bit operands keep the difference of 32-bit limits from overflowing. For 75 in 0..100 the
// result is 0.75 * 2 - 1 = 0.5.
double joy_axis(int64_t position, int64_t minimum, int64_t maximum) {
    if (maximum <= minimum) return 0;
    return static_cast<double>(position - minimum) / static_cast<double>(maximum - minimum) * 2 - 1;
}

// An axis with an empty range counts as centred, and the hat is not consulted.
bool joy_at_rest(const JoyReading& reading, const JoyCaps& caps) {
    const double x = joy_axis(reading.x, caps.x_min, caps.x_max);
    const double y = joy_axis(reading.y, caps.y_min, caps.y_max);
    return reading.buttons == 0 && std::abs(x) < kNeutralLimit && std::abs(y) < kNeutralLimit;
}

void apply_joystick(const JoyReading& reading, const JoyCaps& caps, InputSample& sample) {
    sample.joy_present = true;
    sample.joy_buttons = reading.buttons;
    map_stick(joy_axis(reading.x, caps.x_min, caps.x_max),
              -joy_axis(reading.y, caps.y_min, caps.y_max), sample);
    // A hat value of 0 means Up, so the field counts only for a device that has a hat.
    if (caps.has_hat) sample.direct_bits |= hat_bits(reading.hat);
}

// The product is at most 32767 * 255 = 8355585, which fits an int; the division truncates.
int trigger_from_axis(int value) {
    return std::clamp(value, 0, kSdlAxisMax) * 255 / kSdlAxisMax;
}

// -32768 comes out slightly below -1, which stick_byte clamps later.
double thumb_from_axis(int value) {
    return value / static_cast<double>(kSdlAxisMax);
}

uint32_t hat_angle_from_bits(uint8_t bits) {
    switch (bits) {
        case kHatUpBit:
            return 0;
        case kHatUpBit | kHatRightBit:
            return 4500;
        case kHatRightBit:
            return 9000;
        case kHatDownBit | kHatRightBit:
            return 13500;
        case kHatDownBit:
            return 18000;
        case kHatDownBit | kHatLeftBit:
            return 22500;
        case kHatLeftBit:
            return 27000;
        case kHatUpBit | kHatLeftBit:
            return 31500;
        default:
            return kHatCentred;
    }
}

void poll_devices(PadDevices& devices, DeviceState& state, InputSample& sample) {
    const uint64_t now = devices.ticks_ms();
    const bool scan = now >= state.next_scan_ms;
    // Set before the devices are tried and counted from now, so a failed scan also waits the full
    // interval and a late poll causes no burst of scans.
    if (scan) state.next_scan_ms = now + kDeviceScanIntervalMs;

    std::optional<PadReading> pad;
    if (state.pad_in_use) {
        pad = devices.read_pad();
        state.pad_in_use = pad.has_value();
    }
    // A pad lost just above is sought again in this same poll if a scan is due.
    if (!state.pad_in_use && scan) {
        pad = devices.open_pad();
        state.pad_in_use = pad.has_value();
    }
    if (pad) {
        apply_pad(*pad, sample);
        // Leaves the joystick state as it was, including an already passed neutral gate.
        return;
    }

    std::optional<JoyReading> joy;
    if (state.joy_in_use) {
        joy = devices.read_joystick();
        state.joy_in_use = joy.has_value();
    }
    if (!state.joy_in_use && scan) {
        if (std::optional<PadDevices::FoundJoystick> found = devices.open_joystick()) {
            state.joy_in_use = true;
            // Kept because later reads return positions without the ranges needed to scale them.
            state.caps = found->caps;
            state.neutral_seen = false;
            joy = found->reading;
        }
    }
    if (!joy) return;
    // A device that reports a held button or a skewed axis when found must not press anything.
    if (!state.neutral_seen) {
        // Returning here leaves joy_present false and the stick at its defaults.
        if (!joy_at_rest(*joy, state.caps)) return;
        state.neutral_seen = true;
    }
    apply_joystick(*joy, state.caps, sample);
}

}  // namespace psp
