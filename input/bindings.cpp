/*
 * Maps host keys, pad buttons and joystick buttons to PSP button bits, and turns that mapping into
 * settings text and back. Each settings line changes one column of one entry, and a value that
 * can't be used leaves the entry as it was. Names are the stored form of keys and pad buttons, so
 * the functions that write a name and those that read it must agree exactly. Interactive changes
 * go through assign_binding, which moves a value between entries, while parsed lines are applied
 * without looking at the other entries. On each poll, buttons_from_sample combines the table with
 * the sampled devices.
 */
#include "input/bindings.h"

#include <cstdio>

namespace psp {
namespace {

struct NamedKey {
    int code;
    const char* name;
};

// Read in both directions: key_name looks up the code and key_code the name. A name must stay
// unique, or the check at the end of key_code would refuse one of its codes.
constexpr NamedKey kNamedKeys[] = {
    {38, "Up"},       {40, "Down"},   {37, "Left"},   {39, "Right"},   {13, "Enter"},
    {8, "Backspace"}, {32, "Space"},  {16, "Shift"},  {17, "Ctrl"},    {45, "Insert"},
    {46, "Delete"},   {36, "Home"},   {35, "End"},    {33, "Page Up"}, {34, "Page Down"},
    {106, "Num *"},   {111, "Num /"}, {110, "Num ."},
};
static_assert(std::size(kNamedKeys) == 18);

// The index is also the bit number in InputSample::pad_buttons, so the order is fixed by whoever
// fills the sample. The texts are what settings lines hold: after a rename, a line with the old
// name no longer matches.
constexpr const char* kPadButtonNames[kPadButtonCount] = {
    "A",          "B",           "X",          "Y",           "LB",       "RB",
    "Back",       "Start",       "Left stick", "Right stick", "D-pad up", "D-pad down",
    "D-pad left", "D-pad right", "-",          "-",           "LT",       "RT",
};
// Placeholder slots: their name is shown but never accepted from a settings line.
constexpr int kFirstPlaceholder = 14;
constexpr int kLastPlaceholder = 15;

// Keys and buttons need different empty values, since button index 0 is a real button while key
// code 0 is not bound to anything.
constexpr int kKeyNone = 0;
constexpr int kButtonNone = -1;
constexpr int kJoyButtonCount = 32;

// The last three columns are key code, pad index and joystick index, the latter two counted from
// 0. Cross is therefore key Z, pad button "A" and joystick index 1, which the settings text shows
// as 2. Apart from -1, no value occurs twice in a column.
constexpr BindingTable kDefaults = {{
    {"up", "D-pad up", 0x0010, 38, 10, -1},
    {"down", "D-pad down", 0x0040, 40, 11, -1},
    {"left", "D-pad left", 0x0080, 37, 12, -1},
    {"right", "D-pad right", 0x0020, 39, 13, -1},
    {"cross", "Cross", 0x4000, 'Z', 0, 1},
    {"circle", "Circle", 0x2000, 'X', 1, 2},
    {"square", "Square", 0x8000, 'A', 2, 0},
    {"triangle", "Triangle", 0x1000, 'S', 3, 3},
    {"l", "L", 0x0100, 'Q', 4, 4},
    {"r", "R", 0x0200, 'W', 5, 5},
    {"start", "Start", 0x0008, 13, 7, 9},
    {"select", "Select", 0x0001, 8, 6, 8},
}};

// Returns a reference into the entry, so assign_binding can read and write whichever column was
// chosen with the same code.
int& column_value(ButtonBinding& binding, BindingColumn column) {
    switch (column) {
        case BindingColumn::Key:
            return binding.key;
        case BindingColumn::PadButton:
            return binding.pad_button;
        case BindingColumn::JoyButton:
            break;
    }
    return binding.joy_button;
}

// The empty value passes for each column, which is how a binding gets cleared. The upper limits
// also keep the shifts in buttons_from_sample below 32.
bool is_bindable(BindingColumn column, int value) {
    switch (column) {
        case BindingColumn::Key:
            return value == kKeyNone || (value >= 1 && value <= 255 && !is_reserved_key(value));
        case BindingColumn::PadButton:
            return value == kButtonNone || (value >= 0 && value < kPadButtonCount);
        case BindingColumn::JoyButton:
            return value == kButtonNone || (value >= 0 && value < kJoyButtonCount);
    }
    return false;
}

bool is_none(BindingColumn column, int value) {
    return value == (column == BindingColumn::Key ? kKeyNone : kButtonNone);
}

// The match is exact and case-sensitive. The pointer refers into the caller's table, so writing
// through it changes that table.
ButtonBinding* find_entry(BindingTable& bindings, std::string_view name) {
    for (auto& binding : bindings) {
        if (name == binding.name) return &binding;
    }
    return nullptr;
}

// Drops the carriage return of a CRLF line and trailing spaces. Leading spaces stay, so " Z" names
// no key.
std::string_view trim_value_end(std::string_view value) {
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
    return value;
}

// Lowercase digits are refused because key_name writes only uppercase ones.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code whose key name is `name`, 0 when there is none. Every code has its own name, so the
// candidate read from the text is confirmed by naming it again.
int key_code(std::string_view name) {
    int code = 0;
    for (const auto& named : kNamedKeys) {
        if (name == named.name) code = named.code;
    }
    if (code == 0 && name.size() == 1) {
        // The guesses from here on may be wrong and rely on the final check. "z" gives 122, whose
        // name is "Key 0x7A", so it is refused.
        code = static_cast<unsigned char>(name[0]);
    } else if (code == 0 && name.size() == 5 && name.starts_with("Num ")) {
        // "Num 5" gives 96 + 5 = 101. "Num A" gives 113, which is named "Key 0x71" and so fails
        // the check.
        code = 96 + name[4] - '0';
    } else if (code == 0 && name.size() == 8 && name.starts_with("Key 0x") &&
               hex_digit(name[6]) >= 0 && hex_digit(name[7]) >= 0) {
        // "Key 0x26" gives 38, but that key is named "Up", so the hex spelling is accepted only
        // for codes without a better name.
        code = hex_digit(name[6]) * 16 + hex_digit(name[7]);
    }
    return code >= 1 && code <= 255 && key_name(code) == name ? code : 0;
}

void parse_key_value(ButtonBinding& binding, std::string_view value) {
    if (value == "none") {
        binding.key = kKeyNone;
        return;
    }
    const int code = key_code(value);
    // Unknown names and reserved keys keep the entry's present key, so a damaged line doesn't
    // unbind it.
    if (code != 0 && !is_reserved_key(code)) binding.key = code;
}

void parse_pad_value(ButtonBinding& binding, std::string_view value) {
    if (value == "none") {
        binding.pad_button = kButtonNone;
        return;
    }
    for (int index = 0; index < kPadButtonCount; ++index) {
        // Both placeholder slots are named "-", so the text couldn't tell which one was meant.
        if (index >= kFirstPlaceholder && index <= kLastPlaceholder) continue;
        if (value == kPadButtonNames[index]) {
            binding.pad_button = index;
            return;
        }
    }
}

// The text counts buttons from 1, the table from 0: "32" is stored as 31. "0", signs and any other
// non-digit leave the binding alone.
void parse_joy_value(ButtonBinding& binding, std::string_view value) {
    if (value == "none") {
        binding.joy_button = kButtonNone;
        return;
    }
    if (value.empty()) return;
    int number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return;
        number = number * 10 + (c - '0');
        if (number > kJoyButtonCount) return;  // also keeps long digit runs from overflowing
    }
    if (number >= 1) binding.joy_button = number - 1;
}

}  // namespace

BindingTable default_bindings() {
    return kDefaults;
}

// The table is built on the first call, and later calls return the same object, so edits are seen
// by every holder of the reference.
BindingTable& binding_table() {
    static BindingTable table = default_bindings();
    return table;
}

// Gives each code from 0 to 255 a different name, which key_code depends on. The table is searched
// first, then characters and keypad digits, and the hex form takes the rest.
std::string key_name(int virtual_key) {
    for (const auto& named : kNamedKeys) {
        if (named.code == virtual_key) return named.name;
    }
    if ((virtual_key >= '0' && virtual_key <= '9') || (virtual_key >= 'A' && virtual_key <= 'Z')) {
        return std::string(1, static_cast<char>(virtual_key));
    }
    if (virtual_key >= 96 && virtual_key <= 105) {
        return "Num " + std::string(1, static_cast<char>('0' + virtual_key - 96));
    }
    char text[16];
    std::snprintf(text, sizeof text, "Key 0x%02X", static_cast<unsigned>(virtual_key));
    return text;
}

bool is_reserved_key(int virtual_key) {
    // Esc, Tab, P (pause), M (mute), main-keyboard and keypad minus and plus (volume), Alt and
    // the two Windows keys; F1..F24 below.
    constexpr int kReserved[] = {27, 9, 'P', 'M', 189, 187, 109, 107, 18, 91, 92};
    for (int code : kReserved) {
        if (code == virtual_key) return true;
    }
    return virtual_key >= 112 && virtual_key <= 135;
}

std::string pad_button_name(int index) {
    if (index < 0 || index >= kPadButtonCount) return "none";
    return kPadButtonNames[index];
}

// Keeps a value from being held by two entries when it starts out unique. Giving Cross the key X,
// held by Circle, hands Z to Circle. If the chosen entry was unbound, the former holder becomes
// unbound. An entry index past the end or an unbindable value changes nothing.
void assign_binding(BindingTable& bindings, size_t entry, BindingColumn column, int value) {
    if (entry >= bindings.size() || !is_bindable(column, value)) return;
    int& chosen = column_value(bindings[entry], column);
    const int previous = chosen;
    // Clearing a binding frees it; handing the old value to every other unbound entry would make
    // one key press several buttons.
    if (!is_none(column, value)) {
        for (size_t i = 0; i < bindings.size(); ++i) {
            if (i == entry) continue;
            int& other = column_value(bindings[i], column);
            if (other == value) other = previous;
        }
    }
    chosen = value;
}

// The result tells whether the line names a binding, not whether its value was used: "key_cross=M"
// returns true and changes nothing. The first '=' splits the line, and it must come after at least
// one character of name.
bool parse_binding_line(BindingTable& bindings, std::string_view line) {
    constexpr size_t kPrefixLength = 4;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals <= kPrefixLength) return false;
    const std::string_view prefix = line.substr(0, kPrefixLength);
    const std::string_view name = line.substr(kPrefixLength, equals - kPrefixLength);
    const std::string_view value = trim_value_end(line.substr(equals + 1));

    ButtonBinding* binding = find_entry(bindings, name);
    if (binding == nullptr) return false;
    if (prefix == "key_") {
        parse_key_value(*binding, value);
    } else if (prefix == "pad_") {
        parse_pad_value(*binding, value);
    } else if (prefix == "joy_") {
        parse_joy_value(*binding, value);
    } else {
        return false;
    }
    return true;
}

std::string write_bindings(const BindingTable& bindings) {
    const auto line = [](std::string& text, const char* prefix, const char* name,
                         std::string_view value) {
        text.append(prefix).append(name).append("=").append(value).append("\n");
    };
    std::string text;
    text.reserve(1024);
    for (const auto& binding : bindings) {
        const bool has_key = binding.key >= 1 && binding.key <= 255;
        const bool has_joy = binding.joy_button >= 0 && binding.joy_button < kJoyButtonCount;
        // The temporary string lives until the call ends, long enough for the string_view that
        // `line` receives.
        line(text, "key_", binding.name, has_key ? key_name(binding.key) : "none");
        line(text, "pad_", binding.name, pad_button_name(binding.pad_button));
        line(text, "joy_", binding.name, has_joy ? std::to_string(binding.joy_button + 1) : "none");
    }
    return text;
}

// Compares only the three editable columns; names, labels and PSP bits are left out.
bool same_bindings(const BindingTable& a, const BindingTable& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key || a[i].pad_button != b[i].pad_button ||
            a[i].joy_button != b[i].joy_button) {
            return false;
        }
    }
    return true;
}

// Any one source is enough to press a button, and direct_bits pass through whatever the table
// holds.
uint32_t buttons_from_sample(const BindingTable& bindings, const InputSample& sample) {
    uint32_t bits = sample.direct_bits;
    for (const auto& binding : bindings) {
        // The lower limit keeps an unbound entry from reading bit 0, and the upper one keeps
        // test() from throwing.
        const bool key = binding.key >= 1 && binding.key <= 255 &&
                         sample.keys.test(static_cast<size_t>(binding.key));
        // Button bits count only while the device is present, so stale bits of an unplugged pad
        // press nothing.
        const bool pad = sample.pad_present && binding.pad_button >= 0 &&
                         binding.pad_button < kPadButtonCount &&
                         (sample.pad_buttons >> binding.pad_button & 1u) != 0;
        const bool joy = sample.joy_present && binding.joy_button >= 0 &&
                         binding.joy_button < kJoyButtonCount &&
                         (sample.joy_buttons >> binding.joy_button & 1u) != 0;
        if (key || pad || joy) bits |= binding.psp_bits;
    }
    return bits;
}

}  // namespace psp
