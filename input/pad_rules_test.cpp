#include "input/pad_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <string>
#include <vector>

namespace psp {
namespace {

// Written out here instead of reusing the header's kDirect constants, so a changed value there
// makes these tests fail.
constexpr uint32_t kUp = 0x0010, kRight = 0x0020, kDown = 0x0040, kLeft = 0x0080;
constexpr uint32_t kCross = 0x4000;

// With key, pad button and joystick button cleared in the first four entries, a direction in the
// button word has to come from direct_bits.
BindingTable without_dpad_bindings() {
    BindingTable bindings = default_bindings();
    for (size_t entry = 0; entry < 4; ++entry) {
        bindings[entry].key = 0;
        bindings[entry].pad_button = -1;
        bindings[entry].joy_button = -1;
    }
    return bindings;
}

TEST(StickMapping, BytesAndDirectDirections) {
    struct Case {
        double x, y;
        uint8_t stick_x, stick_y;
        uint32_t direct;
    };
    // For 0.51 the bytes are 128 + 64.77 = 192.77, cut to 192, and 128 - 64.77 = 63.23, cut to 63.
    // At 0.5 the sum 191.5 is cut to 191 and the strict comparison presses nothing.
    const Case cases[] = {
        {0, 0, 128, 128, 0},
        {1, 0, 255, 128, kRight},
        {-1, 0, 1, 128, kLeft},
        {0, 1, 128, 1, kUp},
        {0, -1, 128, 255, kDown},
        // Exactly half way presses nothing; just past it does.
        {0.5, -0.5, 191, 191, 0},
        {0.51, 0.51, 192, 63, kRight | kUp},
        // A raw -32768 lies a little past -1: clamped, never wrapped.
        {-32768 / 32767.0, 32768 / 32767.0, 0, 0, kLeft | kUp},
        {-1.5, 2, 0, 0, kLeft | kUp},
        // No dead zone: the smallest move shows.
        {0.01, -0.01, 129, 129, 0},
    };
    for (const Case& c : cases) {
        // Needs to be new for each case, because map_stick adds direction bits to those already
        // set.
        InputSample sample;
        map_stick(c.x, c.y, sample);
        EXPECT_EQ(sample.stick_x, c.stick_x) << c.x << "," << c.y;
        EXPECT_EQ(sample.stick_y, c.stick_y) << c.x << "," << c.y;
        EXPECT_EQ(sample.direct_bits, c.direct) << c.x << "," << c.y;
    }
}

TEST(StickMapping, FullRightPressesRightEvenWithoutDpadBindings) {
    PadReading reading;
    reading.thumb_x = thumb_from_axis(32767);
    InputSample sample;
    apply_pad(reading, sample);
    EXPECT_EQ(sample.stick_x, 255);
    EXPECT_EQ(sample.stick_y, 128);
    // The stick's Right reaches the button word without passing through the binding table.
    EXPECT_EQ(buttons_from_sample(without_dpad_bindings(), sample), kRight);
}

TEST(Hat, AnglesPressOneOrTwoDirections) {
    struct Case {
        uint32_t hat;
        uint32_t bits;
    };
    // The eight main positions come first, then pairs on both sides of a window edge, such as 2000
    // and 2001 where Right begins or 6999 and 7000 where Up ends. 35999 is the last angle that
    // counts, so 36000 presses nothing.
    const Case cases[] = {
        {0, kUp},
        {4500, kUp | kRight},
        {9000, kRight},
        {13500, kRight | kDown},
        {18000, kDown},
        {22500, kDown | kLeft},
        {27000, kLeft},
        {31500, kLeft | kUp},
        {2000, kUp},
        {2001, kUp | kRight},
        {6999, kUp | kRight},
        {7000, kRight},
        {29000, kLeft},
        {29001, kLeft | kUp},
        {33999, kLeft | kUp},
        {34000, kUp},
        {35999, kUp},
        {36000, 0},
        {65535, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(hat_bits(c.hat), c.bits) << c.hat;
}

TEST(Hat, SdlPositionsBecomeAngles) {
    struct Case {
        uint8_t bits;
        uint32_t angle;
    };
    // No bits and an opposite pair such as up with down name no angle, so both come back as
    // centred.
    const Case cases[] = {
        {0, kHatCentred},
        {kHatUpBit, 0},
        {kHatUpBit | kHatRightBit, 4500},
        {kHatRightBit, 9000},
        {kHatDownBit | kHatRightBit, 13500},
        {kHatDownBit, 18000},
        {kHatDownBit | kHatLeftBit, 22500},
        {kHatLeftBit, 27000},
        {kHatUpBit | kHatLeftBit, 31500},
        {kHatUpBit | kHatDownBit, kHatCentred},
    };
    for (const Case& c : cases) EXPECT_EQ(hat_angle_from_bits(c.bits), c.angle) << int{c.bits};
}

TEST(PadButtons, EachSourceBitLandsOnItsTableIndex) {
    for (size_t i = 0; i < std::size(kPadSourceBits); ++i) {
        PadReading reading;
        reading.buttons = kPadSourceBits[i];
        // Exact equality also shows that no two table entries share a source bit, since a shared
        // one would set two result bits.
        EXPECT_EQ(pad_buttons_of(reading), 1u << i) << i;
    }
    PadReading all;
    all.buttons = 0xFFFF;
    // 0xFFFF includes 0x0400 and 0x0800, which the table does not list and which therefore add
    // nothing. The trigger bits 16 and 17 are clear because both triggers read 0.
    EXPECT_EQ(pad_buttons_of(all), 0x3FFFu);  // bits 14 and 15 stay clear
}

TEST(PadButtons, TriggersPressOnlyAbove100) {
    struct Case {
        int left, right;
        uint32_t bits;
    };
    // 100 is the threshold itself and must not press; the other rows show that the two triggers
    // act independently.
    const Case cases[] = {
        {100, 100, 0},
        {101, 100, 1u << kLeftTriggerButton},
        {0, 255, 1u << kRightTriggerButton},
    };
    for (const Case& c : cases) {
        PadReading reading;
        reading.left_trigger = c.left;
        reading.right_trigger = c.right;
        EXPECT_EQ(pad_buttons_of(reading), c.bits) << c.left << "," << c.right;
    }
}

TEST(PadButtons, SdlAxisValuesBecomeTriggerAndThumbValues) {
    EXPECT_EQ(trigger_from_axis(0), 0);
    EXPECT_EQ(trigger_from_axis(32767), 255);
    EXPECT_EQ(trigger_from_axis(12978), 100);  // 100.998: still no press
    // The smallest axis value that presses a trigger: 12979 * 255 / 32767 is 101.005, cut to 101.
    EXPECT_EQ(trigger_from_axis(12979), 101);
    EXPECT_EQ(trigger_from_axis(-5), 0);
    EXPECT_DOUBLE_EQ(thumb_from_axis(32767), 1.0);
    EXPECT_DOUBLE_EQ(thumb_from_axis(0), 0.0);
}

TEST(JoystickAxes, RangeAndEmptyRange) {
    EXPECT_DOUBLE_EQ(joy_axis(0, 0, 65535), -1.0);
    EXPECT_DOUBLE_EQ(joy_axis(65535, 0, 65535), 1.0);
    EXPECT_DOUBLE_EQ(joy_axis(50, 0, 100), 0.0);
    // An empty range and, below, a reversed one both give 0 instead of dividing by zero or turning
    // the axis round.
    EXPECT_DOUBLE_EQ(joy_axis(7, 5, 5), 0.0);
    EXPECT_DOUBLE_EQ(joy_axis(7, 9, 5), 0.0);
    // The span is 4294967295, too large for 32 bits, so this fails if the subtraction is narrowed.
    EXPECT_DOUBLE_EQ(joy_axis(INT32_MAX, INT32_MIN, INT32_MAX), 1.0);
}

TEST(JoystickAxes, YGrowsDownwardsSoAFullDownAxisPressesDown) {
    const JoyCaps caps{0, 100, 0, 100, false};
    InputSample sample;
    // y = 100 scales to 1 and is negated to -1 for map_stick, giving 128 + 127 = 255 and Down. x =
    // 50 is the exact middle and adds no direction.
    apply_joystick({50, 100, 0, kHatCentred}, caps, sample);
    EXPECT_EQ(sample.stick_y, 255);
    EXPECT_EQ(sample.direct_bits, kDown);
}

TEST(JoystickAxes, HatCountsOnlyWhenTheDeviceHasOne) {
    InputSample with_hat, without_hat;
    // Both axes are centred in the two readings, so the direction bits can come from the hat
    // alone.
    apply_joystick({50, 50, 0, 4500}, {0, 100, 0, 100, true}, with_hat);
    apply_joystick({50, 50, 0, 4500}, {0, 100, 0, 100, false}, without_hat);
    EXPECT_EQ(with_hat.direct_bits, kUp | kRight);
    EXPECT_EQ(without_hat.direct_bits, 0u);
}

TEST(NeutralGate, ButtonsAndAxesStrictlyInside) {
    const JoyCaps caps{0, 100, 0, 100, false};
    struct Case {
        int64_t x, y;
        uint32_t buttons;
        bool at_rest;
    };
    // 64 scales to 0.28 and 36 to -0.28, both inside the limit. 65 and 35 land on 0.3 and -0.3,
    // which the strict comparison rejects. The last row holds the highest button bit, so the whole
    // word has to be tested.
    const Case cases[] = {
        {50, 50, 0, true},  {50, 50, 1, false}, {64, 36, 0, true},
        {65, 50, 0, false}, {50, 35, 0, false}, {50, 50, 0x80000000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joy_at_rest({c.x, c.y, c.buttons, kHatCentred}, caps), c.at_rest)
            << c.x << "," << c.y << " " << c.buttons;
    }
}

// Devices scripted poll by poll, with a log of what the poll asked of them.
class FakeDevices final : public PadDevices {
  public:
    uint64_t now = 0;
    // Resetting this plays an unplugged pad. Setting it again is not enough for read_pad to
    // answer: open_pad has to run first, as with a real device.
    std::optional<PadReading> pad;  // what a present pad answers; none = no pad
    std::optional<FoundJoystick> joystick;
    std::vector<std::string> calls;

    uint64_t ticks_ms() override { return now; }
    std::optional<PadReading> open_pad() override {
        calls.push_back("open_pad");
        pad_open_ = pad.has_value();
        return pad;
    }
    std::optional<PadReading> read_pad() override {
        calls.push_back("read_pad");
        // The comma expression marks the pad closed and then returns none, which keeps the
        // contract that a failed read also closes the device.
        if (!pad_open_ || !pad) return pad_open_ = false, std::nullopt;
        return pad;
    }
    std::optional<FoundJoystick> open_joystick() override {
        calls.push_back("open_joystick");
        joy_open_ = joystick.has_value();
        return joystick;
    }
    std::optional<JoyReading> read_joystick() override {
        calls.push_back("read_joystick");
        // Same rule as for the pad: after one failed read the joystick stays silent until it is
        // opened again.
        if (!joy_open_ || !joystick) return joy_open_ = false, std::nullopt;
        return joystick->reading;
    }

  private:
    bool pad_open_ = false;
    bool joy_open_ = false;
};

// This range has no exact middle: kCentre scales to about 0.000015, close enough to 0 to pass the
// neutral gate and still give stick byte 128.
constexpr JoyCaps kJoyCaps{0, 65535, 0, 65535, true};
constexpr int64_t kCentre = 32768;

// Clears the log first, so calls holds just what this poll asked for. The sample is new while the
// state carries over, as poll_devices expects.
InputSample poll(FakeDevices& devices, DeviceState& state) {
    devices.calls.clear();
    InputSample sample;
    poll_devices(devices, state, sample);
    return sample;
}

TEST(DevicePoll, NoDevicesLeavesTheSampleFreshAndKeyboardButtonsCount) {
    FakeDevices devices;
    DeviceState state;
    InputSample sample;
    sample.keys.set('Z');
    // Called directly because poll makes its own sample, and here the key must be set beforehand.
    poll_devices(devices, state, sample);
    EXPECT_FALSE(sample.pad_present);
    EXPECT_FALSE(sample.joy_present);
    EXPECT_EQ(sample.stick_x, 128);
    EXPECT_EQ(sample.stick_y, 128);
    EXPECT_EQ(buttons_from_sample(default_bindings(), sample), kCross);
}

TEST(DevicePoll, ScansAtTheFirstPollThenEveryTwoSeconds) {
    FakeDevices devices;
    DeviceState state;
    poll(devices, state);
    // next_scan_ms starts at 0, so a poll at time 0 already scans, and the next scan is due at
    // 2000.
    EXPECT_EQ(devices.calls, (std::vector<std::string>{"open_pad", "open_joystick"}));
    devices.now = 1999;
    poll(devices, state);
    EXPECT_TRUE(devices.calls.empty()) << "an absent device costs nothing between scans";
    devices.pad = PadReading{};
    devices.now = 2000;
    EXPECT_TRUE(poll(devices, state).pad_present);
    // The scan that finds a pad returns before the joystick is tried.
    EXPECT_EQ(devices.calls, (std::vector<std::string>{"open_pad"}));
    devices.now = 2001;
    EXPECT_TRUE(poll(devices, state).pad_present);
    EXPECT_EQ(devices.calls, (std::vector<std::string>{"read_pad"}));
}

TEST(DevicePoll, APadThatStopsAnsweringIsDroppedAndFoundAgainAtTheNextScan) {
    FakeDevices devices;
    DeviceState state;
    devices.pad = PadReading{};
    EXPECT_TRUE(poll(devices, state).pad_present);
    devices.pad.reset();
    devices.now = 500;
    // The read fails at 500 with the next scan due at 2000, so the pad is dropped and not sought
    // in this poll.
    EXPECT_FALSE(poll(devices, state).pad_present);
    EXPECT_FALSE(state.pad_in_use);
    devices.pad = PadReading{};
    devices.now = 1999;
    // The pad is back but no scan is due, so it goes unnoticed for one more millisecond.
    EXPECT_FALSE(poll(devices, state).pad_present);
    devices.now = 2000;
    EXPECT_TRUE(poll(devices, state).pad_present);
}

TEST(DevicePoll, ThePadWinsAndTheJoystickIsNotReadMeanwhile) {
    FakeDevices devices;
    DeviceState state;
    PadReading pad;
    pad.buttons = 0x1000;  // A
    devices.pad = pad;
    // The joystick holds its second button, yet the log shows it was not even opened. The expected
    // button comes from the pad: 0x1000 is pad button 0, bound to Cross.
    devices.joystick = {{kJoyCaps, {kCentre, kCentre, 1u << 1, kHatCentred}}};
    const InputSample sample = poll(devices, state);
    EXPECT_TRUE(sample.pad_present);
    EXPECT_FALSE(sample.joy_present);
    EXPECT_EQ(devices.calls, (std::vector<std::string>{"open_pad"}));
    EXPECT_EQ(buttons_from_sample(default_bindings(), sample), kCross);
}

TEST(DevicePoll, AJoystickHeldWhenFoundStaysUnusedUntilReleasedAndCentred) {
    FakeDevices devices;
    DeviceState state;
    devices.joystick = {{kJoyCaps, {kCentre, kCentre, 1u << 0, kHatCentred}}};
    InputSample sample = poll(devices, state);
    EXPECT_FALSE(sample.joy_present);
    EXPECT_EQ(buttons_from_sample(default_bindings(), sample), 0u);

    // Released, but the stick still leans: still unused.
    devices.joystick->reading = {65535, kCentre, 0, 4500};
    devices.now = 16;
    // Time 16 is before the next scan, so this poll reads the open joystick. x = 65535 scales to
    // 1, and without the gate it would give stick byte 255 and Right, with the hat adding Up.
    sample = poll(devices, state);
    EXPECT_FALSE(sample.joy_present);
    EXPECT_EQ(sample.direct_bits, 0u);
    EXPECT_EQ(sample.stick_x, 128);

    devices.joystick->reading = {kCentre, kCentre, 0, kHatCentred};
    devices.now = 32;
    sample = poll(devices, state);
    // The poll that first sees rest already applies its reading; there is no extra poll of delay.
    EXPECT_TRUE(sample.joy_present);
    EXPECT_TRUE(state.neutral_seen);

    // From now on a held button and the hat count.
    devices.joystick->reading = {kCentre, kCentre, 1u << 0, 4500};
    devices.now = 48;
    sample = poll(devices, state);
    EXPECT_TRUE(sample.joy_present);
    // 0x8000 comes from the joystick's first button, and hat angle 4500 adds Up and Right.
    EXPECT_EQ(buttons_from_sample(default_bindings(), sample), 0x8000u | kUp | kRight);
}

TEST(DevicePoll, AJoystickFoundAgainMustShowRestAgain) {
    FakeDevices devices;
    DeviceState state;
    devices.joystick = {{kJoyCaps, {kCentre, kCentre, 0, kHatCentred}}};
    EXPECT_TRUE(poll(devices, state).joy_present);
    // A copy is kept because the reset below discards the capabilities along with the reading.
    const auto found = devices.joystick;
    devices.joystick.reset();
    devices.now = 100;
    EXPECT_FALSE(poll(devices, state).joy_present);
    devices.joystick = found;
    devices.joystick->reading.buttons = 1;
    // The read at 100 failed and dropped the joystick, so it takes the scan due at 2000 to open it
    // again. That clears neutral_seen, and the held button keeps the gate shut although this
    // device had shown rest before.
    devices.now = 2000;
    EXPECT_FALSE(poll(devices, state).joy_present);
    EXPECT_FALSE(state.neutral_seen);
}

}  // namespace
}  // namespace psp
