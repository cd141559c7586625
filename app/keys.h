#pragma once
// Keys of the game window as the Windows virtual-key numbers that the key state table, the
// reserved keys, the bindings and the settings file are written in.

#include <SDL.h>

namespace psp {

namespace vk {
inline constexpr int kBackspace = 8, kTab = 9, kEnter = 13, kShift = 16, kCtrl = 17, kAlt = 18;
inline constexpr int kEscape = 27, kSpace = 32, kF1 = 112, kF4 = 115, kF11 = 122, kF12 = 123;
inline constexpr int kNumPlus = 107, kNumMinus = 109, kPlus = 187, kMinus = 189;
}  // namespace vk

// The virtual key of an SDL key event; 0 when the key has none. Letters and digits follow the
// keyboard layout (the key that types "A" is 'A'), like Windows; the other keys go by position.
int virtual_key(SDL_Keycode key, SDL_Scancode scancode);

}  // namespace psp
