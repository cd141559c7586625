/*
 * Checks virtual_key from three sides: known pairs of keycode and scancode, a scancode just past
 * the table, and the reverse question of whether some scancode yields the key of each default
 * binding. The last two pass SDLK_UNKNOWN, which is neither letter nor digit, so the result rests
 * on the scancode alone.
 */
#include "app/keys.h"

#include <gtest/gtest.h>

#include "input/bindings.h"

namespace psp {
namespace {

struct KeyCase {
    SDL_Keycode key;
    SDL_Scancode scancode;
    int virtual_key;
};

// Rows where keycode and scancode disagree pin down which one wins: a letter keycode beats its
// position, while a symbol leaves the choice to the position. F12, F13 and F24 cover the ends of
// the function-key runs, and the last two rows expect 0 for keys without a number.
constexpr KeyCase kKeyCases[] = {
    {SDLK_a, SDL_SCANCODE_A, 'A'},
    {SDLK_z, SDL_SCANCODE_Z, 'Z'},
    // A French layout: the key in the US "Q" place types "a".
    {SDLK_a, SDL_SCANCODE_Q, 'A'},
    {SDLK_0, SDL_SCANCODE_0, '0'},
    {SDLK_1, SDL_SCANCODE_1, '1'},
    {SDLK_9, SDL_SCANCODE_9, '9'},
    // A French layout's digit row types symbols; the key still is its digit.
    {SDLK_AMPERSAND, SDL_SCANCODE_1, '1'},
    {SDLK_RETURN, SDL_SCANCODE_RETURN, 13},
    {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 13},
    {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 8},
    {SDLK_TAB, SDL_SCANCODE_TAB, 9},
    {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 27},
    {SDLK_SPACE, SDL_SCANCODE_SPACE, 32},
    {SDLK_UP, SDL_SCANCODE_UP, 38},
    {SDLK_DOWN, SDL_SCANCODE_DOWN, 40},
    {SDLK_LEFT, SDL_SCANCODE_LEFT, 37},
    {SDLK_RIGHT, SDL_SCANCODE_RIGHT, 39},
    {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, 16},
    {SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, 16},
    {SDLK_LCTRL, SDL_SCANCODE_LCTRL, 17},
    {SDLK_RALT, SDL_SCANCODE_RALT, 18},
    {SDLK_LGUI, SDL_SCANCODE_LGUI, 91},
    {SDLK_RGUI, SDL_SCANCODE_RGUI, 92},
    {SDLK_INSERT, SDL_SCANCODE_INSERT, 45},
    {SDLK_DELETE, SDL_SCANCODE_DELETE, 46},
    {SDLK_HOME, SDL_SCANCODE_HOME, 36},
    {SDLK_END, SDL_SCANCODE_END, 35},
    {SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, 33},
    {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, 34},
    {SDLK_KP_0, SDL_SCANCODE_KP_0, 96},
    {SDLK_KP_9, SDL_SCANCODE_KP_9, 105},
    {SDLK_KP_MULTIPLY, SDL_SCANCODE_KP_MULTIPLY, 106},
    {SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 107},
    {SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 109},
    {SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, 110},
    {SDLK_KP_DIVIDE, SDL_SCANCODE_KP_DIVIDE, 111},
    {SDLK_EQUALS, SDL_SCANCODE_EQUALS, 187},
    {SDLK_MINUS, SDL_SCANCODE_MINUS, 189},
    {SDLK_SEMICOLON, SDL_SCANCODE_SEMICOLON, 186},
    {SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE, 192},
    {SDLK_F1, SDL_SCANCODE_F1, 112},
    {SDLK_F4, SDL_SCANCODE_F4, 115},
    {SDLK_F11, SDL_SCANCODE_F11, 122},
    {SDLK_F12, SDL_SCANCODE_F12, 123},
    {SDLK_F13, SDL_SCANCODE_F13, 124},
    {SDLK_F24, SDL_SCANCODE_F24, 135},
    {SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, 0},
    {SDLK_AUDIOMUTE, SDL_SCANCODE_AUDIOMUTE, 0},
};

TEST(Keys, TranslateToVirtualKeys) {
    for (const KeyCase& c : kKeyCases) {
        // EXPECT rather than ASSERT, so one wrong row does not hide the rest. The name printed is
        // that of the position: the French "a" row would report "Q".
        EXPECT_EQ(virtual_key(c.key, c.scancode), c.virtual_key) << SDL_GetScancodeName(c.scancode);
    }
}

TEST(Keys, OutOfRangeScancodeHasNoKey) {
    // SDL_NUM_SCANCODES is the smallest value beyond the table, so a bounds check that is off by
    // one would show here.
    EXPECT_EQ(virtual_key(SDLK_UNKNOWN, static_cast<SDL_Scancode>(SDL_NUM_SCANCODES)), 0);
}

// The default bindings name keys by their Windows numbers; each must be reachable.
TEST(Keys, EveryDefaultBindingKeyCanBePressed) {
    for (const ButtonBinding& binding : default_bindings()) {
        bool found = false;
        for (int s = 0; s < SDL_NUM_SCANCODES && !found; ++s) {
            const auto scancode = static_cast<SDL_Scancode>(s);
            // Letters and digits are found by their US positions here, so a binding to 'A' matches
            // at SDL_SCANCODE_A. The search ends at the first match, which is enough for numbers
            // that two keys share, such as 16 for both Shift keys.
            found = virtual_key(SDLK_UNKNOWN, scancode) == binding.key;
        }
        EXPECT_TRUE(found) << binding.name;
    }
}

}  // namespace
}  // namespace psp
