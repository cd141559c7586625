/*
 * Maps a Qt key event to one virtual-key number. Letters, digits and function keys are computed
 * from runs of consecutive codes; the other keys are found by a linear search of two constant
 * tables. Keypad keys are tried first, because Qt gives them the codes of their main-keyboard
 * twins and marks them only with a modifier. The code keeps no state, so the order of events does
 * not matter.
 */
#include "ui/qt_keys.h"

#include <QKeyEvent>
#include <utility>

namespace psp {
namespace {

// Keys with a virtual key of their own. The punctuation keys go by the character of a US
// layout, as Qt names them.
constexpr std::pair<int, int> kKeys[] = {
    {Qt::Key_Backspace, 8},
    {Qt::Key_Tab, 9},
    {Qt::Key_Backtab, 9},
    {Qt::Key_Return, 13},
    {Qt::Key_Enter, 13},
    {Qt::Key_Shift, 16},
    {Qt::Key_Control, 17},
    {Qt::Key_Alt, 18},
    {Qt::Key_AltGr, 18},
    {Qt::Key_Pause, 19},
    {Qt::Key_CapsLock, 20},
    {Qt::Key_Escape, 27},
    {Qt::Key_Space, 32},
    {Qt::Key_PageUp, 33},
    {Qt::Key_PageDown, 34},
    {Qt::Key_End, 35},
    {Qt::Key_Home, 36},
    {Qt::Key_Left, 37},
    {Qt::Key_Up, 38},
    {Qt::Key_Right, 39},
    {Qt::Key_Down, 40},
    {Qt::Key_Print, 44},
    {Qt::Key_Insert, 45},
    {Qt::Key_Delete, 46},
    {Qt::Key_Meta, 91},
    {Qt::Key_Super_L, 91},
    {Qt::Key_Super_R, 92},
    {Qt::Key_Menu, 93},
    {Qt::Key_NumLock, 144},
    {Qt::Key_ScrollLock, 145},
    {Qt::Key_Semicolon, 186},
    {Qt::Key_Equal, 187},
    {Qt::Key_Plus, 187},
    {Qt::Key_Comma, 188},
    {Qt::Key_Minus, 189},
    {Qt::Key_Period, 190},
    {Qt::Key_Slash, 191},
    {Qt::Key_QuoteLeft, 192},
    {Qt::Key_BracketLeft, 219},
    {Qt::Key_Backslash, 220},
    {Qt::Key_BracketRight, 221},
    {Qt::Key_Apostrophe, 222},
};

// The keypad's keys, told apart by the keypad modifier.
constexpr std::pair<int, int> kKeypadKeys[] = {
    {Qt::Key_Asterisk, 106}, {Qt::Key_Plus, 107},  {Qt::Key_Minus, 109},
    {Qt::Key_Period, 110},   {Qt::Key_Slash, 111}, {Qt::Key_Enter, 13},
};

// A 0 can stand for "not found" only because no table entry maps to 0; keep it so.
int lookup(const std::pair<int, int>* begin, const std::pair<int, int>* end, int key) {
    for (const auto* entry = begin; entry != end; ++entry) {
        if (entry->first == key) return entry->second;
    }
    return 0;
}

}  // namespace

int virtual_key_of(const QKeyEvent& event) {
    const int key = event.key();
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    // Keypad 5 gives 96 + 5 = 101, while the 5 of the main row gives '5', which is 53.
    if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9) return 96 + (key - Qt::Key_0);
    // A keypad key missing from this table falls through to the common rules, so a keypad Left
    // becomes 37 like the arrow key.
    if (keypad) {
        if (const int vk = lookup(std::begin(kKeypadKeys), std::end(kKeypadKeys), key)) return vk;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return '0' + (key - Qt::Key_0);
    // F1 gives 112 and F5 gives 116.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 112 + (key - Qt::Key_F1);
    return lookup(std::begin(kKeys), std::end(kKeys), key);
}

}  // namespace psp
