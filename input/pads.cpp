/*
 * Reads the host's pads through SDL and hands the readings to poll_devices. SdlPadDevices answers
 * two kinds of call: an open scans SDL's device list and returns a first reading, while a read
 * samples the device already open and drops it once it is detached. poll_pads passes in one device
 * object and one state object that live from poll to poll, and close_pads resets both together.
 * Nothing here pumps SDL, so the values are those of the last event pump or joystick update.
 */
#include "input/pads.h"

#include <SDL.h>

#include <algorithm>

#include "input/pad_rules.h"

namespace psp {
namespace {

// read_joystick passes SDL's hat value straight to hat_angle_from_bits, which works only while
// both number the directions alike.
static_assert(SDL_HAT_UP == kHatUpBit && SDL_HAT_RIGHT == kHatRightBit &&
              SDL_HAT_DOWN == kHatDownBit && SDL_HAT_LEFT == kHatLeftBit);

// SDL's game-controller buttons in the order of the pad button table's sources.
constexpr SDL_GameControllerButton kPadButtons[std::size(kPadSourceBits)] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_DPAD_UP,
    SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
};

// 1u << b is defined only for b below 32, so further buttons are ignored.
constexpr int kJoyButtonBits = 32;
// The joystick interface the pad layer stands in for numbers at most 16 devices.
constexpr int kJoystickScanLimit = 16;

class SdlPadDevices final : public PadDevices {
  public:
    // The 64-bit counter does not wrap after about 49 days as SDL's 32-bit one does.
    uint64_t ticks_ms() override { return SDL_GetTicks64(); }

    std::optional<PadReading> open_pad() override {
        if (!subsystem_ready()) return std::nullopt;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (!SDL_IsGameController(i)) continue;
            pad_ = SDL_GameControllerOpen(i);
            if (!pad_) continue;
            // A failed read_pad has already closed the pad and cleared pad_, so the loop can go on
            // to the next device.
            if (std::optional<PadReading> reading = read_pad()) return reading;
        }
        return std::nullopt;
    }

    std::optional<PadReading> read_pad() override {
        if (!pad_) return std::nullopt;
        if (!SDL_GameControllerGetAttached(pad_)) {
            SDL_GameControllerClose(pad_);
            pad_ = nullptr;
            return std::nullopt;
        }
        PadReading reading;
        // kPadButtons and kPadSourceBits are paired by index; reordering one alone would remap the
        // buttons.
        for (size_t i = 0; i < std::size(kPadButtons); ++i) {
            if (SDL_GameControllerGetButton(pad_, kPadButtons[i])) {
                reading.buttons |= kPadSourceBits[i];
            }
        }
        reading.left_trigger =
            trigger_from_axis(SDL_GameControllerGetAxis(pad_, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        reading.right_trigger =
            trigger_from_axis(SDL_GameControllerGetAxis(pad_, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        reading.thumb_x =
            thumb_from_axis(SDL_GameControllerGetAxis(pad_, SDL_CONTROLLER_AXIS_LEFTX));
        // SDL's vertical axis grows downwards; the pad's reading is positive up.
        reading.thumb_y =
            -thumb_from_axis(SDL_GameControllerGetAxis(pad_, SDL_CONTROLLER_AXIS_LEFTY));
        return reading;
    }

    std::optional<FoundJoystick> open_joystick() override {
        if (!subsystem_ready()) return std::nullopt;
        // Game controllers count towards the 16 indices too, although the loop skips them.
        const int count = std::min(SDL_NumJoysticks(), kJoystickScanLimit);
        for (int i = 0; i < count; ++i) {
            // The opposite test to open_pad's, so one device cannot serve as both pad and
            // joystick.
            if (SDL_IsGameController(i)) continue;
            joy_ = SDL_JoystickOpen(i);
            if (!joy_) continue;
            std::optional<JoyReading> reading = read_joystick();
            if (!reading) continue;
            JoyCaps caps;
            // An axis the device lacks keeps an empty range and reads 0.
            const int axes = SDL_JoystickNumAxes(joy_);
            if (axes >= 1) caps.x_min = SDL_JOYSTICK_AXIS_MIN, caps.x_max = SDL_JOYSTICK_AXIS_MAX;
            if (axes >= 2) caps.y_min = SDL_JOYSTICK_AXIS_MIN, caps.y_max = SDL_JOYSTICK_AXIS_MAX;
            caps.has_hat = SDL_JoystickNumHats(joy_) >= 1;
            return FoundJoystick{caps, *reading};
        }
        return std::nullopt;
    }

    std::optional<JoyReading> read_joystick() override {
        if (!joy_) return std::nullopt;
        if (!SDL_JoystickGetAttached(joy_)) {
            SDL_JoystickClose(joy_);
            joy_ = nullptr;
            return std::nullopt;
        }
        JoyReading reading;
        reading.x = SDL_JoystickGetAxis(joy_, 0);
        reading.y = SDL_JoystickGetAxis(joy_, 1);
        const int buttons = std::min(SDL_JoystickNumButtons(joy_), kJoyButtonBits);
        for (int b = 0; b < buttons; ++b) {
            // Button 5, for example, sets 0x20.
            if (SDL_JoystickGetButton(joy_, b)) reading.buttons |= 1u << b;
        }
        if (SDL_JoystickNumHats(joy_) >= 1) {
            reading.hat = hat_angle_from_bits(SDL_JoystickGetHat(joy_, 0));
        }
        return reading;
    }

    // Clearing the pointers lets close run twice and makes later reads return nothing until a
    // device is opened again.
    void close() {
        if (pad_) SDL_GameControllerClose(pad_);
        if (joy_) SDL_JoystickClose(joy_);
        pad_ = nullptr;
        joy_ = nullptr;
    }

  private:
    // Started at the first scan; a failure is tried again at the next one.
    static bool subsystem_ready() {
        // SDL counts its subsystem starts, so one already running is left alone rather than
        // started once more.
        if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return true;
        return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    }

    // Owned by this object, and null whenever read_pad has returned nothing.
    SDL_GameController* pad_ = nullptr;
    SDL_Joystick* joy_ = nullptr;
};

// The devices stay open until the process ends; SDL closes them at SDL_Quit.
SdlPadDevices g_devices;
DeviceState g_state;

}  // namespace

void poll_pads(InputSample& sample) {
    poll_devices(g_devices, g_state, sample);
}

// The state is reset with the handles, or the next poll could go on as if the closed devices were
// still there.
void close_pads() {
    g_devices.close();
    g_state = DeviceState{};
}

}  // namespace psp
