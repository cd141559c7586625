#pragma once
// The twelve PSP button bindings: which key, pad button and joystick button press each button,
// their names, and their lines in the settings file.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace psp {

struct ButtonBinding {
    const char* name;   // binding name, the suffix of the settings keys ("cross")
    const char* label;  // shown in the controls dialog ("Cross")
    uint32_t psp_bits;
    int key;         // Windows virtual-key code 1..255, 0 = none
    int pad_button;  // index into the pad button table 0..17, -1 = none
    int joy_button;  // joystick button 0..31 (button 1 of the device is 0), -1 = none
};

// Always in the order up, down, left, right, cross, circle, square, triangle, l, r, start, select.
using BindingTable = std::array<ButtonBinding, 12>;

enum class BindingColumn { Key, PadButton, JoyButton };

inline constexpr int kPadButtonCount = 18;

BindingTable default_bindings();
// The process-wide table, created with the defaults before the settings file is read.
BindingTable& binding_table();

std::string key_name(int virtual_key);
bool is_reserved_key(int virtual_key);
// "none" for an index outside 0..17.
std::string pad_button_name(int index);

// Every other entry holding `value` in `column` receives the chosen entry's previous value.
void assign_binding(BindingTable& bindings, size_t entry, BindingColumn column, int value);
// Applies one settings line; false when it is not a binding line.
bool parse_binding_line(BindingTable& bindings, std::string_view line);
// The 36 binding lines, each ending in "\n".
std::string write_bindings(const BindingTable& bindings);
// True when every entry has the same key, pad button and joystick button in both tables.
bool same_bindings(const BindingTable& a, const BindingTable& b);

// One poll of keyboard and pads.
struct InputSample {
    std::bitset<256> keys;
    uint32_t pad_buttons = 0;
    uint32_t joy_buttons = 0;
    bool pad_present = false;
    bool joy_present = false;
    uint32_t direct_bits = 0;  // pressed by sticks and hats, not bindable
    uint8_t stick_x = 128;
    uint8_t stick_y = 128;
};

uint32_t buttons_from_sample(const BindingTable& bindings, const InputSample& sample);

}  // namespace psp
