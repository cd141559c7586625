/*
 * Checks the binding table through its public functions: defaults, names, settings lines,
 * reassignment and the bits produced from a sample. Most tests start from a fresh default table,
 * change it, and compare it with an expected table built by hand. Comparison goes through
 * same_bindings, so that function has its own test covering the three columns. Settings text is
 * tested against literal strings as well as by reading it back, because a round trip alone would
 * miss an error made the same way in both directions.
 */
#include "input/bindings.h"

#include <gtest/gtest.h>

#include <optional>

namespace psp {
namespace {

// Positions in the fixed entry order of BindingTable; the tests index the table directly with
// them.
constexpr size_t kUp = 0, kRight = 3, kCross = 4, kCircle = 5, kStart = 10;

// Lets one loop run the same check on each column. The library's own column_value has internal
// linkage and can't be called from here.
int& field(ButtonBinding& b, BindingColumn column) {
    switch (column) {
        case BindingColumn::Key:
            return b.key;
        case BindingColumn::PadButton:
            return b.pad_button;
        case BindingColumn::JoyButton:
            break;
    }
    return b.joy_button;
}

// Keys and pad buttons are compared by name, so a wrong code and a wrong name table both show up
// here.
TEST(Bindings, DefaultsMatchTheDocumentedTable) {
    struct Row {
        const char* name;
        const char* label;
        uint32_t bits;
        const char* key;
        const char* pad;
        int joy;  // counted from 1 as in the settings file, 0 = none
    };
    const Row rows[] = {
        {"up", "D-pad up", 0x0010, "Up", "D-pad up", 0},
        {"down", "D-pad down", 0x0040, "Down", "D-pad down", 0},
        {"left", "D-pad left", 0x0080, "Left", "D-pad left", 0},
        {"right", "D-pad right", 0x0020, "Right", "D-pad right", 0},
        {"cross", "Cross", 0x4000, "Z", "A", 2},
        {"circle", "Circle", 0x2000, "X", "B", 3},
        {"square", "Square", 0x8000, "A", "X", 1},
        {"triangle", "Triangle", 0x1000, "S", "Y", 4},
        {"l", "L", 0x0100, "Q", "LB", 5},
        {"r", "R", 0x0200, "W", "RB", 6},
        {"start", "Start", 0x0008, "Enter", "Start", 10},
        {"select", "Select", 0x0001, "Backspace", "Back", 9},
    };
    const BindingTable table = default_bindings();
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(table[i].name, rows[i].name);
        EXPECT_STREQ(table[i].label, rows[i].label);
        EXPECT_EQ(table[i].psp_bits, rows[i].bits);
        EXPECT_EQ(key_name(table[i].key), rows[i].key);
        EXPECT_EQ(pad_button_name(table[i].pad_button), rows[i].pad);
        // Adding 1 turns the stored index into the settings number and an unbound -1 into the
        // row's 0.
        EXPECT_EQ(table[i].joy_button + 1, rows[i].joy);
    }
}

// Equal addresses show that both calls return one shared table and not copies. The second check
// needs the table to be unedited so far in this process; the other tests here work on their own
// copies.
TEST(Bindings, ProcessTableStartsWithTheDefaults) {
    BindingTable& table = binding_table();
    EXPECT_EQ(&table, &binding_table());
    EXPECT_TRUE(same_bindings(table, default_bindings()));
}

TEST(Bindings, SameBindingsComparesEveryColumnOfEveryEntry) {
    const BindingTable base = default_bindings();
    EXPECT_TRUE(same_bindings(base, base));
    // The first and last entries are enough to catch a loop that starts late or stops early.
    for (size_t entry : {size_t{0}, size_t{11}}) {
        for (BindingColumn column :
             {BindingColumn::Key, BindingColumn::PadButton, BindingColumn::JoyButton}) {
            BindingTable changed = base;
            // Adding 1 makes the field differ from the base whatever it held, including an unbound
            // -1, which becomes 0.
            field(changed[entry], column) += 1;
            EXPECT_FALSE(same_bindings(base, changed)) << entry;
        }
    }
}

// Besides the named keys, the list takes both ends of the digit, letter and keypad ranges and
// codes just outside them. 47 and 58 surround the digits, for example, and must fall through to
// the hex form. Code 10 shows that the hex form keeps its leading zero.
TEST(Bindings, KeyNames) {
    const std::pair<int, const char*> cases[] = {
        {38, "Up"},        {40, "Down"},      {37, "Left"},      {39, "Right"},
        {13, "Enter"},     {8, "Backspace"},  {32, "Space"},     {16, "Shift"},
        {17, "Ctrl"},      {45, "Insert"},    {46, "Delete"},    {36, "Home"},
        {35, "End"},       {33, "Page Up"},   {34, "Page Down"}, {106, "Num *"},
        {111, "Num /"},    {110, "Num ."},    {48, "0"},         {57, "9"},
        {65, "A"},         {90, "Z"},         {96, "Num 0"},     {105, "Num 9"},
        {47, "Key 0x2F"},  {58, "Key 0x3A"},  {64, "Key 0x40"},  {91, "Key 0x5B"},
        {95, "Key 0x5F"},  {107, "Key 0x6B"}, {10, "Key 0x0A"},  {0xBA, "Key 0xBA"},
        {255, "Key 0xFF"}, {0, "Key 0x00"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(key_name(code), name) << code;
}

// The second list holds near neighbours of reserved codes. 111 and 136 lie just outside the
// function keys 112 to 135, 108 lies between the reserved 107 and 109, and 188 between 187 and
// 189.
TEST(Bindings, ReservedKeys) {
    for (int code : {27, 9, 80, 77, 189, 187, 109, 107, 18, 91, 92, 112, 123, 135}) {
        EXPECT_TRUE(is_reserved_key(code)) << code;
    }
    for (int code : {0, 8, 13, 78, 79, 81, 90, 106, 108, 111, 136, 188, 190, 255}) {
        EXPECT_FALSE(is_reserved_key(code)) << code;
    }
}

// Covers both ends of the table, one index beyond each end, and the two placeholder slots, which
// still have a name to show.
TEST(Bindings, PadButtonNames) {
    const std::pair<int, const char*> cases[] = {
        {-1, "none"}, {0, "A"},  {7, "Start"}, {8, "Left stick"}, {13, "D-pad right"},
        {14, "-"},    {15, "-"}, {16, "LT"},   {17, "RT"},        {18, "none"},
    };
    for (const auto& [index, name] : cases) EXPECT_EQ(pad_button_name(index), name) << index;
}

struct LineCase {
    const char* line;
    // True also for lines whose value is refused, since parse_binding_line reports only that
    // prefix and name were recognised.
    bool is_binding_line;
    // The Cross entry's new value in a column, or nothing when the table must not change.
    std::optional<std::pair<BindingColumn, int>> cross;
};

TEST(Bindings, ParseBindingLine) {
    using C = BindingColumn;
    // The refused values each fail for a reason of their own. "Key 0x26" and "Key 0x41" are hex
    // spellings of keys that have proper names, "Key 0x1B" and "Key 0x70" are the reserved codes
    // 27 and 112, and "Num A" is no keypad digit. 4294967297 is 2^32 + 1, which would come out as
    // button 1 if the number wrapped at 32 bits.
    const LineCase cases[] = {
        {"key_cross=X", true, {{C::Key, 'X'}}},
        {"key_cross=Key 0x0A", true, {{C::Key, 10}}},
        {"key_cross=Key 0x0a", true, std::nullopt},
        {"key_cross=Key 0x26", true, std::nullopt},
        {"key_cross=Key 0x41", true, std::nullopt},
        {"key_cross=Key 0x00", true, std::nullopt},
        {"key_cross=Key 0xBA", true, {{C::Key, 0xBA}}},
        {"key_cross=Num 9", true, {{C::Key, 105}}},
        {"key_cross=Num A", true, std::nullopt},
        {"key_cross=*", true, std::nullopt},
        {"key_cross=z", true, std::nullopt},
        {"key_cross= Z", true, std::nullopt},
        {"key_cross=M", true, std::nullopt},
        {"key_cross=Key 0x1B", true, std::nullopt},
        {"key_cross=Key 0x70", true, std::nullopt},
        {"key_cross=none", true, {{C::Key, 0}}},
        {"key_cross=Page Up \r\r ", true, {{C::Key, 33}}},
        {"key_cross=Z=", true, std::nullopt},
        {"key_cross=", true, std::nullopt},
        {"pad_cross=LT", true, {{C::PadButton, 16}}},
        {"pad_cross=D-pad left", true, {{C::PadButton, 12}}},
        {"pad_cross=-", true, std::nullopt},
        {"pad_cross=a", true, std::nullopt},
        {"pad_cross=none", true, {{C::PadButton, -1}}},
        {"joy_cross=1", true, {{C::JoyButton, 0}}},
        {"joy_cross=32", true, {{C::JoyButton, 31}}},
        {"joy_cross=7\r", true, {{C::JoyButton, 6}}},
        {"joy_cross=none", true, {{C::JoyButton, -1}}},
        {"joy_cross=0", true, std::nullopt},
        {"joy_cross=33", true, std::nullopt},
        {"joy_cross=-1", true, std::nullopt},
        {"joy_cross=+1", true, std::nullopt},
        {"joy_cross=1x", true, std::nullopt},
        {"joy_cross=", true, std::nullopt},
        {"joy_cross=4294967297", true, std::nullopt},
        {"key_=Z", false, std::nullopt},
        {"key=Z", false, std::nullopt},
        {"=Z", false, std::nullopt},
        {"key_cross", false, std::nullopt},
        {"key_Cross=Z", false, std::nullopt},
        {"key_crossx=Z", false, std::nullopt},
        {"kex_cross=Z", false, std::nullopt},
        {"Key_cross=Z", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new table for each case keeps an accepted value from carrying over into the next one.
        BindingTable table = default_bindings();
        EXPECT_EQ(parse_binding_line(table, c.line), c.is_binding_line);
        BindingTable expected = default_bindings();
        // Only this one field may differ from the defaults, so the comparison also catches a line
        // that changes another entry or column.
        if (c.cross) field(expected[kCross], c.cross->first) = c.cross->second;
        EXPECT_TRUE(same_bindings(table, expected)) << write_bindings(table);
    }
}

// Covers all bindable codes and shows that no two of them share a name. Reserved keys have names
// too, but reading one leaves Cross on its default Z.
TEST(Bindings, EveryKeyNameReadsBackAsItsCode) {
    for (int code = 1; code <= 255; ++code) {
        BindingTable table = default_bindings();
        EXPECT_TRUE(parse_binding_line(table, "key_cross=" + key_name(code)));
        EXPECT_EQ(table[kCross].key, is_reserved_key(code) ? 'Z' : code) << key_name(code);
    }
}

// The '=' of "key_l=" stands at index 5, the smallest position the parser accepts. Entry 8 is "l",
// and "Num 5" is 96 + 5 = 101.
TEST(Bindings, OneLetterNameIsABindingLine) {
    BindingTable table = default_bindings();
    EXPECT_TRUE(parse_binding_line(table, "key_l=Num 5"));
    EXPECT_EQ(table[8].key, 101);
}

// Pins the exact text: entry order, the order key, pad, joystick within an entry, joystick numbers
// counted from 1, and "none" for the d-pad's missing joystick buttons.
TEST(Bindings, WrittenDefaults) {
    const std::string expected =
        "key_up=Up\npad_up=D-pad up\njoy_up=none\n"
        "key_down=Down\npad_down=D-pad down\njoy_down=none\n"
        "key_left=Left\npad_left=D-pad left\njoy_left=none\n"
        "key_right=Right\npad_right=D-pad right\njoy_right=none\n"
        "key_cross=Z\npad_cross=A\njoy_cross=2\n"
        "key_circle=X\npad_circle=B\njoy_circle=3\n"
        "key_square=A\npad_square=X\njoy_square=1\n"
        "key_triangle=S\npad_triangle=Y\njoy_triangle=4\n"
        "key_l=Q\npad_l=LB\njoy_l=5\n"
        "key_r=W\npad_r=RB\njoy_r=6\n"
        "key_start=Enter\npad_start=Start\njoy_start=10\n"
        "key_select=Backspace\npad_select=Back\njoy_select=9\n";
    EXPECT_EQ(write_bindings(default_bindings()), expected);
}

// Edits reach the highest pad and joystick indexes, a hex-named key, a keypad digit and the empty
// value in all three columns.
TEST(Bindings, WrittenLinesReadBackToTheSameTable) {
    BindingTable edited = default_bindings();
    edited[kUp] = {edited[kUp].name, edited[kUp].label, edited[kUp].psp_bits, 0xBA, 17, 31};
    edited[kCross].key = 0;
    edited[kCross].pad_button = -1;
    edited[kCircle].joy_button = -1;
    edited[kStart].key = 96;

    // Reading starts from the defaults, so the "none" lines must really clear what Cross and
    // Circle have there.
    BindingTable read = default_bindings();
    // The string must outlive the loop, because `text` only views its characters.
    const std::string written = write_bindings(edited);
    std::string_view text = written;
    int lines = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        ASSERT_NE(end, std::string_view::npos);
        EXPECT_TRUE(parse_binding_line(read, text.substr(0, end)));
        // Removes the newline as well. A last line without one would have stopped the test at the
        // assertion above, so the view shrinks on each pass and the loop ends.
        text.remove_prefix(end + 1);
        ++lines;
    }
    EXPECT_EQ(lines, 36);
    EXPECT_TRUE(same_bindings(read, edited)) << write_bindings(read);
}

// For keys, Cross goes from Z to X and Circle from X to Z; the button columns swap in the same
// way.
TEST(Bindings, AssignSwapsWithTheEntryThatHeldTheValue) {
    for (BindingColumn column :
         {BindingColumn::Key, BindingColumn::PadButton, BindingColumn::JoyButton}) {
        BindingTable table = default_bindings();
        // Both old values are saved before the call, since it overwrites both fields.
        const int cross_before = field(table[kCross], column);
        const int circle_before = field(table[kCircle], column);
        assign_binding(table, kCross, column, circle_before);
        EXPECT_EQ(field(table[kCross], column), circle_before);
        EXPECT_EQ(field(table[kCircle], column), cross_before);
    }
}

TEST(Bindings, AssignUnusedValueChangesOnlyTheChosenEntry) {
    BindingTable table = default_bindings();
    // No default entry uses J, so nobody receives the old Z and that key becomes unbound.
    assign_binding(table, kCross, BindingColumn::Key, 'J');
    BindingTable expected = default_bindings();
    expected[kCross].key = 'J';
    EXPECT_TRUE(same_bindings(table, expected)) << write_bindings(table);
}

// Up has no joystick button to give back, so the swap passes its -1 to Cross. The value still ends
// up in one entry only.
TEST(Bindings, AssignToAnUnboundEntryTakesTheValueAway) {
    BindingTable table = default_bindings();
    assign_binding(table, kUp, BindingColumn::JoyButton, 1);  // Cross's joystick button
    EXPECT_EQ(table[kUp].joy_button, 1);
    EXPECT_EQ(table[kCross].joy_button, -1);
}

TEST(Bindings, AssignNoneClearsOnlyTheChosenEntry) {
    // The d-pad entries have no joystick button; clearing Cross's must not give them its old one.
    BindingTable table = default_bindings();
    assign_binding(table, kCross, BindingColumn::JoyButton, -1);
    EXPECT_EQ(table[kCross].joy_button, -1);
    // These four entries hold -1, the very value being assigned, so a plain swap would match them
    // and give each Cross's old index 1.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(table[i].joy_button, -1) << i;
    assign_binding(table, kCircle, BindingColumn::Key, 0);
    EXPECT_EQ(table[kCircle].key, 0);
    EXPECT_EQ(table[kCross].key, 'Z');
}

TEST(Bindings, AssignIgnoresWhatCannotBeBound) {
    struct Case {
        size_t entry;
        BindingColumn column;
        int value;
    };
    // Reserved keys, values just outside the columns' ranges, and entry indexes past the end.
    // Entry 12 is the first invalid one and 1000 is far beyond; both must be turned down before
    // the table is indexed.
    const Case cases[] = {
        {kCross, BindingColumn::Key, 'M'},      {kCross, BindingColumn::Key, 27},
        {kCross, BindingColumn::Key, 256},      {kCross, BindingColumn::Key, -1},
        {kCross, BindingColumn::PadButton, 18}, {kCross, BindingColumn::PadButton, -2},
        {kCross, BindingColumn::JoyButton, 32}, {12, BindingColumn::Key, 'J'},
        {1000, BindingColumn::JoyButton, 3},
    };
    for (const auto& c : cases) {
        BindingTable table = default_bindings();
        assign_binding(table, c.entry, c.column, c.value);
        EXPECT_TRUE(same_bindings(table, default_bindings())) << c.entry << " " << c.value;
    }
}

TEST(Bindings, ButtonsFromSample) {
    const BindingTable table = default_bindings();
    struct Case {
        const char* what;
        InputSample sample;
        uint32_t expected;
    };
    // Builds a sample from the default state plus one edit, so each case spells out only the
    // inputs it is about.
    auto with = [](auto edit) {
        InputSample s;
        edit(s);
        return s;
    };
    // Expected values are the OR of the entries' PSP bits. In the last case Q gives 0x0100, pad
    // bit 5 gives 0x0200, joystick bit 8 gives 0x0001 and the direct bit adds 0x0040, together
    // 0x0341.
    const Case cases[] = {
        {"nothing", InputSample{}, 0},
        {"direct bits pass through", with([](InputSample& s) { s.direct_bits = 0x00A0; }), 0x00A0},
        {"keys Z and Enter", with([](InputSample& s) { s.keys.set('Z').set(13); }), 0x4008},
        {"key 0 never presses", with([](InputSample& s) { s.keys.set(0); }), 0},
        {"pad button without a pad", with([](InputSample& s) { s.pad_buttons = 1u << 0; }), 0},
        {"pad A and d-pad up", with([](InputSample& s) {
             s.pad_present = true;
             s.pad_buttons = 1u << 0 | 1u << 10;
         }),
         0x4010},
        {"unbound pad bits", with([](InputSample& s) {
             s.pad_present = true;
             // Bits 8 and 16 are pad buttons that no default entry uses; bit 31 lies beyond the
             // pad table altogether.
             s.pad_buttons = 1u << 8 | 1u << 16 | 1u << 31;
         }),
         0},
        {"joystick button without a joystick",
         with([](InputSample& s) { s.joy_buttons = 1u << 0; }), 0},
        {"joystick buttons 1 and 10", with([](InputSample& s) {
             s.joy_present = true;
             s.joy_buttons = 1u << 0 | 1u << 9;
         }),
         0x8008},
        {"all sources together", with([](InputSample& s) {
             s.keys.set('Q');
             s.pad_present = true;
             s.pad_buttons = 1u << 5;
             s.joy_present = true;
             s.joy_buttons = 1u << 8;
             s.direct_bits = 0x0040;
         }),
         0x0341},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buttons_from_sample(table, c.sample), c.expected) << c.what;
}

// With every input bit set and both devices present, an empty value mistaken for a real index
// would show up as a pressed button.
TEST(Bindings, UnboundEntriesNeverPress) {
    BindingTable table = default_bindings();
    for (auto& b : table) {
        b.key = 0;
        b.pad_button = -1;
        b.joy_button = -1;
    }
    InputSample s;
    s.keys.set();
    s.pad_present = s.joy_present = true;
    s.pad_buttons = s.joy_buttons = 0xFFFFFFFFu;
    EXPECT_EQ(buttons_from_sample(table, s), 0u);
    // Binding one key again shows that the zero above came from the cleared table and not from a
    // sample that presses nothing.
    table[kRight].key = 'D';
    EXPECT_EQ(buttons_from_sample(table, s), 0x0020u);
}

}  // namespace
}  // namespace psp
