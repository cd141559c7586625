// The SDL device layer against SDL's virtual devices: which SDL button and axis feeds which
// part of the sample. Each test starts with no device found, so its first poll scans.
#include "input/pads.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace psp {
namespace {

// Stands in for plugged-in hardware: attaches a virtual joystick, keeps its own handle to set
// inputs, and polls the pad layer as the program would. A test should check ready() first, since a
// failed attach or open leaves joystick_ null.
class VirtualDevice {
  public:
    VirtualDevice(SDL_JoystickType type, int axes, int buttons, int hats) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = static_cast<Uint16>(type);
        desc.naxes = static_cast<Uint16>(axes);
        desc.nbuttons = static_cast<Uint16>(buttons);
        desc.nhats = static_cast<Uint16>(hats);
        desc.name = "tessara test device";
        index_ = SDL_JoystickAttachVirtualEx(&desc);
        if (index_ >= 0) joystick_ = SDL_JoystickOpen(index_);
    }
    ~VirtualDevice() {
        // Closes this object's handle only; the pad layer opens and closes its own.
        if (joystick_) SDL_JoystickClose(joystick_);
    }
    bool ready() const { return joystick_ != nullptr; }
    void axis(int axis, int value) {
        SDL_JoystickSetVirtualAxis(joystick_, axis, static_cast<Sint16>(value));
    }
    void button(int button, bool held) {
        SDL_JoystickSetVirtualButton(joystick_, button, held ? 1 : 0);
    }
    void hat(Uint8 value) { SDL_JoystickSetVirtualHat(joystick_, 0, value); }
    void unplug() { SDL_JoystickDetachVirtual(index_); }

    // What the frame loop's event pump does before it polls.
    InputSample poll() {
        // Values set on a virtual device reach SDL's joystick state only at an update; without it
        // the poll would see the old ones.
        SDL_JoystickUpdate();
        InputSample sample;
        poll_pads(sample);
        return sample;
    }

  private:
    int index_ = -1;
    SDL_Joystick* joystick_ = nullptr;
};

class PadsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0); }
    void TearDown() override {
        // Must come before the quit, which ends SDL's devices and would leave the pad layer
        // holding dead handles.
        close_pads();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
};

constexpr uint32_t kUp = 0x0010, kRight = 0x0020, kDown = 0x0040;

TEST_F(PadsTest, AGameControllerIsThePad) {
    VirtualDevice pad(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                      SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_TRUE(pad.ready()) << SDL_GetError();
    // A virtual trigger's raw range is the whole axis; its bottom is the released trigger.
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    InputSample sample = pad.poll();
    EXPECT_TRUE(sample.pad_present);
    EXPECT_FALSE(sample.joy_present);
    EXPECT_EQ(sample.pad_buttons, 0u);
    EXPECT_EQ(sample.stick_x, 128);
    EXPECT_EQ(sample.stick_y, 128);

    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);  // SDL's up
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    sample = pad.poll();
    EXPECT_TRUE(sample.pad_present);
    // Bits 0 and 13 are the places of A and D-pad right in kPadButtons.
    EXPECT_EQ(sample.pad_buttons, (1u << 0) | (1u << 13) | (1u << 17));
    EXPECT_EQ(sample.stick_x, 255);
    // The sample's y runs from 0 at the top to 255 at the bottom, so full up is 0.
    EXPECT_EQ(sample.stick_y, 0);
    // D-pad up is not held, so the up bit can only come from the stick.
    EXPECT_EQ(sample.direct_bits, kRight | kUp);
    EXPECT_EQ(buttons_from_sample(default_bindings(), sample), 0x4000u | kRight | kUp);

    pad.unplug();
    // read_pad finds the pad detached, and the sample falls back to no buttons and a centred
    // stick.
    sample = pad.poll();
    EXPECT_FALSE(sample.pad_present);
    EXPECT_EQ(buttons_from_sample(default_bindings(), sample), 0u);
    EXPECT_EQ(sample.stick_x, 128);
}

// A button held at discovery keeps the joystick out until a poll sees it released.
TEST_F(PadsTest, APlainJoystickPassesTheGateThenUsesButtonsAxesAndHat) {
    // The unknown type keeps SDL from treating the device as a game controller, so open_joystick
    // takes it instead of open_pad.
    VirtualDevice joy(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 12, 1);
    ASSERT_TRUE(joy.ready()) << SDL_GetError();
    joy.button(0, true);
    InputSample sample = joy.poll();
    EXPECT_FALSE(sample.pad_present);
    EXPECT_FALSE(sample.joy_present) << "held when found";

    joy.button(0, false);
    sample = joy.poll();
    EXPECT_TRUE(sample.joy_present);

    joy.button(1, true);
    joy.axis(1, 32767);  // the joystick's y grows downwards
    joy.hat(SDL_HAT_RIGHTUP);
    sample = joy.poll();
    EXPECT_TRUE(sample.joy_present);
    EXPECT_EQ(sample.joy_buttons, 1u << 1);
    // The hat points right yet stick_x stays centred: the hat reaches direct_bits without moving
    // the stick.
    EXPECT_EQ(sample.stick_x, 128);
    EXPECT_EQ(sample.stick_y, 255);
    // Down comes from the axis, up and right from the hat. Opposite directions are merged, not
    // cancelled: 0x40 | 0x10 | 0x20 is 0x70.
    EXPECT_EQ(sample.direct_bits, kDown | kUp | kRight);
    EXPECT_EQ(buttons_from_sample(default_bindings(), sample), 0x4000u | kDown | kUp | kRight);
}

}  // namespace
}  // namespace psp
