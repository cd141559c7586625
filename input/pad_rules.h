#pragma once
// The rules that turn pad and joystick readings into an input sample: the pad button table's
// sources, the stick mapping, the hat directions, the joystick's neutral gate, and the device
// state between polls (scan every 2 s, drop a device that stops answering). No host device
// interface is named here; input/pads.cpp answers PadDevices from SDL.

#include <cstdint>
#include <optional>

#include "input/bindings.h"

namespace psp {

// Xbox-style pad button bits (XInput's wButtons); entry i is the source of pad button i.
inline constexpr uint16_t kPadSourceBits[14] = {
    0x1000, 0x2000, 0x4000, 0x8000, 0x0100, 0x0200, 0x0020,
    0x0010, 0x0040, 0x0080, 0x0001, 0x0002, 0x0004, 0x0008,
};
inline constexpr int kLeftTriggerButton = 16;
inline constexpr int kRightTriggerButton = 17;
// A trigger presses its pad button only above this value (of 255).
inline constexpr int kTriggerThreshold = 100;

// PSP bits that sticks and hats press directly.
inline constexpr uint32_t kDirectUp = 0x0010;
inline constexpr uint32_t kDirectRight = 0x0020;
inline constexpr uint32_t kDirectDown = 0x0040;
inline constexpr uint32_t kDirectLeft = 0x0080;

// A hat reading above the last valid angle (hundredths of a degree) is centred.
inline constexpr uint32_t kHatLastAngle = 35999;
inline constexpr uint32_t kHatCentred = 65535;

inline constexpr uint64_t kDeviceScanIntervalMs = 2000;

// One answer of the Xbox-style pad.
struct PadReading {
    uint32_t buttons = 0;   // wButtons bits as in kPadSourceBits
    int left_trigger = 0;   // 0..255
    int right_trigger = 0;  // 0..255
    double thumb_x = 0;     // left thumbstick, -1..1, positive right
    double thumb_y = 0;     // -1..1, positive up
};

// What the joystick says of itself when it is found.
struct JoyCaps {
    int64_t x_min = 0, x_max = 0;
    int64_t y_min = 0, y_max = 0;
    bool has_hat = false;
};

// One answer of the joystick.
struct JoyReading {
    int64_t x = 0, y = 0;  // y grows downwards
    uint32_t buttons = 0;  // bit 0 = button 1
    uint32_t hat = kHatCentred;
};

// Analog bytes from x, y in -1..1 (y positive up); past half way the stick also presses the
// d-pad direction.
void map_stick(double x, double y, InputSample& sample);
// The d-pad bits of a hat angle; diagonals press two directions.
uint32_t hat_bits(uint32_t hat);
// Pad buttons 0..13 from wButtons, 16 and 17 from the triggers.
uint32_t pad_buttons_of(const PadReading& reading);
void apply_pad(const PadReading& reading, InputSample& sample);
// -1..1 over the axis's range; 0 when the range is empty.
double joy_axis(int64_t position, int64_t minimum, int64_t maximum);
// No button held and both axes strictly inside +-0.3.
bool joy_at_rest(const JoyReading& reading, const JoyCaps& caps);
void apply_joystick(const JoyReading& reading, const JoyCaps& caps, InputSample& sample);

// SDL's reading forms: trigger axes 0..32767, stick axes -32768..32767 with y growing downwards,
// hat positions as up/right/down/left bits.
inline constexpr uint8_t kHatUpBit = 1, kHatRightBit = 2, kHatDownBit = 4, kHatLeftBit = 8;
int trigger_from_axis(int value);
double thumb_from_axis(int value);
uint32_t hat_angle_from_bits(uint8_t bits);

// The host's devices as the poll sees them.
class PadDevices {
  public:
    virtual ~PadDevices() = default;
    virtual uint64_t ticks_ms() = 0;
    // The scan: opens the first pad that answers and returns its reading.
    virtual std::optional<PadReading> open_pad() = 0;
    // The open pad's reading; none (and the pad is closed) when it no longer answers.
    virtual std::optional<PadReading> read_pad() = 0;
    struct FoundJoystick {
        JoyCaps caps;
        JoyReading reading;
    };
    // The scan: opens the first joystick (that is not the pad) whose reading and capabilities
    // both come.
    virtual std::optional<FoundJoystick> open_joystick() = 0;
    // The open joystick's reading; none (and it is closed) when it no longer answers.
    virtual std::optional<JoyReading> read_joystick() = 0;
};

// Kept between polls; the first poll scans.
struct DeviceState {
    bool pad_in_use = false;
    bool joy_in_use = false;
    JoyCaps caps;
    bool neutral_seen = false;
    uint64_t next_scan_ms = 0;
};

// Fills the pad and joystick parts of the sample; leaves the keys untouched.
void poll_devices(PadDevices& devices, DeviceState& state, InputSample& sample);

}  // namespace psp
