// The message dialog, the on-screen keyboard, network configuration and game sharing through
// the gate: their status machines and what each leaves in its block.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/clocks.h"
#include "utility/dialogs.h"
#include "utility/savedata_test_support.h"

namespace psp::hle {
namespace {

using namespace test_support;

// Each field gets 0x400 bytes in the text and output areas. The two areas are 0x8000 apart, so up
// to 32 fields fit before texts would run into outputs.
constexpr uint32_t kFields = 0x08A20000;
constexpr uint32_t kTexts = 0x08A30000;
constexpr uint32_t kOutputs = 0x08A38000;

using Dialogs = SavedataTest;

// The four calls of one utility, so that a single loop can drive every utility through the same
// steps.
struct Family {
    const char* init;
    const char* status;
    const char* update;
    const char* shutdown;
};
constexpr Family kFamilies[] = {
    {"sceUtilitySavedataInitStart", "sceUtilitySavedataGetStatus", "sceUtilitySavedataUpdate",
     "sceUtilitySavedataShutdownStart"},
    {"sceUtilityMsgDialogInitStart", "sceUtilityMsgDialogGetStatus", "sceUtilityMsgDialogUpdate",
     "sceUtilityMsgDialogShutdownStart"},
    {"sceUtilityOskInitStart", "sceUtilityOskGetStatus", "sceUtilityOskUpdate",
     "sceUtilityOskShutdownStart"},
    {"sceUtilityNetconfInitStart", "sceUtilityNetconfGetStatus", "sceUtilityNetconfUpdate",
     "sceUtilityNetconfShutdownStart"},
    {"sceUtilityGameSharingInitStart", "sceUtilityGameSharingGetStatus",
     "sceUtilityGameSharingUpdate", "sceUtilityGameSharingShutdownStart"},
};

// The start functions are not in this list; the next test calls each of them.
TEST_F(Dialogs, EveryFunctionIsRegisteredUnderAKnownName) {
    for (const Family& f : kFamilies) {
        const char* const names[] = {f.status, f.update, f.shutdown};
        expect_registered(names, {});
    }
}

// Each utility walks its own status: starting one leaves the others idle.
TEST_F(Dialogs, EachUtilityHasItsOwnStatusMachine) {
    make_block("GAME", "A");
    set_field(save_block::kMode, 99);
    // All the utilities share this one block. Offset 48 is the keyboard's field count, and zero
    // keeps it from following the address at offset 52.
    write32(kBlock + 48, 0);  // no keyboard fields
    ::testing::internal::CaptureStdout();
    // All are started before any is advanced, so a status shared between two of them would already
    // answer busy on the first start.
    for (const Family& f : kFamilies) {
        EXPECT_EQ(call_v0(f.init, {kBlock}), 0u) << f.init;
        EXPECT_EQ(call_v0(f.init, {kBlock}), kErrorUtilityBusy) << f.init;
    }
    // The expected walk is 1, 2, then 3 after an update, 4 after a shutdown, and 0. Reading the
    // status also moves it: 1 is seen once before 2, and 4 once before 0.
    for (const Family& f : kFamilies) {
        EXPECT_EQ(call_v0(f.update, {}), 0u) << "an update before the first read does nothing";
        EXPECT_EQ(call_v0(f.status, {}), 1u) << f.status;
        EXPECT_EQ(call_v0(f.status, {}), 2u) << f.status;
        EXPECT_EQ(call_v0(f.update, {}), 0u);
        EXPECT_EQ(call_v0(f.status, {}), 3u) << f.status;
        // A finished utility still counts as busy; it has to be shut down before a new start.
        EXPECT_EQ(call_v0(f.init, {kBlock}), kErrorUtilityBusy) << f.init;
        EXPECT_EQ(call_v0(f.shutdown, {}), 0u);
        // This update comes after the shutdown and must not disturb it, as the 4 on the next line
        // shows.
        EXPECT_EQ(call_v0(f.update, {}), 0u);
        EXPECT_EQ(call_v0(f.status, {}), 4u) << f.status;
        EXPECT_EQ(call_v0(f.status, {}), 0u) << f.status;
        EXPECT_EQ(call_v0(f.shutdown, {}), 0u) << "a shutdown while idle does nothing";
        EXPECT_EQ(call_v0(f.status, {}), 0u) << f.status;
    }
    ::testing::internal::GetCapturedStdout();
}

TEST_F(Dialogs, NetworkConfigurationAndGameSharingNeverComplete) {
    for (const char* init : {"sceUtilityNetconfInitStart", "sceUtilityGameSharingInitStart"}) {
        register_utility();
        // The marker shows that the start really writes the result, since it differs from every
        // expected value.
        write32(kBlock + 28, 0xEEEEEEEE);
        EXPECT_EQ(call_v0(init, {kBlock}), 0u);
        EXPECT_EQ(read32(kBlock + 28), kUtilityNotCompleted) << init;
    }
}

TEST_F(Dialogs, TheMessageIsLoggedAndAccepted) {
    // The block must reach past offset 576, where the pressed button is stored.
    mark_guest(kBlock, 600);
    put_text(kBlock + 60, "Saving. Do not remove the Memory Stick.");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(call_v0("sceUtilityMsgDialogInitStart", {kBlock}), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[utility] message: Saving. Do not remove the Memory Stick.\n");
    // Offset 28 holds the block's result, and offset 576 the button the dialog reports without
    // asking anyone.
    EXPECT_EQ(read32(kBlock + 28), 0u);
    EXPECT_EQ(read32(kBlock + 576), 1u);
}

// The loop runs one step past the text to write the terminating zero.
void put_u16(uint32_t address, const std::u16string& text) {
    for (size_t i = 0; i <= text.size(); ++i) {
        write16(address + static_cast<uint32_t>(i * 2), i < text.size() ? text[i] : 0);
    }
}

// Reads with the function under test, so a text ends at its zero, and an output holding only a
// zero comes back empty.
std::u16string guest_u16(uint32_t address) {
    return read_guest_u16string(address, 1000);
}

// The length counts the terminating zero, while the limit does not, and 0 means no limit. Without
// an output the field gets address 0.
struct KeyboardField {
    std::u16string description;
    std::u16string initial;
    uint32_t length;
    uint32_t limit;
    bool with_output = true;
};

// The fields in guest memory, each with its own texts and output, outputs marked.
void put_fields(const std::vector<KeyboardField>& fields) {
    write32(kBlock + 48, static_cast<uint32_t>(fields.size()));
    write32(kBlock + 52, kFields);
    for (uint32_t i = 0; i < fields.size(); ++i) {
        const uint32_t field = kFields + i * 52;
        // The description takes the first half of the field's 0x400 bytes and the initial text the
        // second, so each may have 255 characters and a zero.
        put_u16(kTexts + i * 0x400, fields[i].description);
        put_u16(kTexts + i * 0x400 + 0x200, fields[i].initial);
        write32(field + 28, kTexts + i * 0x400);
        write32(field + 32, kTexts + i * 0x400 + 0x200);
        write32(field + 36, fields[i].length);
        write32(field + 40, fields[i].with_output ? kOutputs + i * 0x400 : 0);
        // Marks the result, as "untouched" marks the output, so a skipped field can be told from a
        // handled one.
        write32(field + 44, 0xEEEEEEEE);
        write32(field + 48, fields[i].limit);
        put_u16(kOutputs + i * 0x400, u"untouched");
    }
}

uint32_t field_result(uint32_t i) {
    return read32(kFields + i * 52 + 44);
}
std::u16string field_output(uint32_t i) {
    return guest_u16(kOutputs + i * 0x400);
}

// No host callback is set here, so each field answers itself: with its initial text, or with the
// nickname when that is empty.
TEST_F(Dialogs, KeyboardWithoutTheHostDialog) {
    publish_system_params(1, "Tessa");
    put_fields({
        {u"Name", u"Hero", 20, 0},
        {u"Name", u"", 20, 0},
        {u"Name", u"Heroine", 5, 0},  // four characters and the terminator
        {u"Name", u"Heroine", 20, 3},
        {u"Name", u"Heroine", 5, 9},  // a limit past the length counts as none
        {u"Name", u"Hero", 1, 0},
        {u"Name", u"Hero", 0, 0},
        {u"Name", u"Hero", 20, 0, false},
    });
    EXPECT_EQ(call_v0("sceUtilityOskInitStart", {kBlock}), 0u);
    EXPECT_EQ(read32(kBlock + 28), 0u);
    // A length of 1 has room only for the terminator, so the output becomes empty and still counts
    // as entered. Length 0 and a missing output count as cancelled, and their memory keeps the
    // marker.
    const std::u16string outputs[] = {u"Hero", u"Tessa", u"Hero",      u"Her",
                                      u"Hero", u"",      u"untouched", u"untouched"};
    const uint32_t results[] = {2, 2, 2, 2, 2, 2, 1, 1};
    for (uint32_t i = 0; i < std::size(outputs); ++i) {
        EXPECT_EQ(field_output(i), outputs[i]) << i;
        EXPECT_EQ(field_result(i), results[i]) << i;
    }
    // The parameters outlive this test, so the nickname is cleared for those that follow.
    publish_system_params(1, "");
}

// The nickname is UTF-8 text; the keyboard's output is UTF-16.
TEST_F(Dialogs, KeyboardWithoutTheHostDialogDecodesTheNickname) {
    // The literals are split after a hex escape because a following letter such as "a" would be
    // read as one more hex digit. The cases cover sequences of two, three and four bytes; the last
    // also has a lead byte with nothing after it.
    const struct {
        const char* nickname;
        std::u16string output;
    } cases[] = {
        {"\xC3\x87" "a\xC4\x9F" "r\xC4\xB1", u"\u00C7a\u011Fr\u0131"},
        {"\xE5\xA4\xAA\xE9\x83\x8E", u"\u592A\u90CE"},
        {"A\xF0\x9F\x98\x80", u"A\U0001F600"},
        {"\xFF\xC3", u"\u00FF\u00C3"},  // not UTF-8: each byte as it is
    };
    for (const auto& c : cases) {
        publish_system_params(1, c.nickname);
        put_fields({{u"Name", u"", 20, 0}});
        EXPECT_EQ(call_v0("sceUtilityOskInitStart", {kBlock}), 0u);
        EXPECT_EQ(field_output(0), c.output) << c.nickname;
        // The keyboard was started and never shut down, so without this the next start would
        // answer busy.
        reset_utility_statuses();
    }
    publish_system_params(1, "");
}

// Covers what the callback is told, what happens to its text, and that a cancel in one field does
// not stop the fields after it.
TEST_F(Dialogs, KeyboardThroughTheHostDialog) {
    struct Asked {
        std::u16string description;
        std::u16string initial;
        uint32_t maximum;
    };
    std::vector<Asked> asked;
    set_text_input([&](const std::u16string& description, const std::u16string& initial,
                       uint32_t maximum, std::u16string& text) {
        asked.push_back({description, initial, maximum});
        // Returns before setting a text, as a cancelled dialog does.
        if (description == u"Cancel") return false;
        text = u"Typed by the user";
        return true;
    });
    // The maxima passed on are 5, 19 and 39, each one less than the length to leave room for the
    // zero.
    put_fields({{u"Name", u"Hero", 6, 0}, {u"Cancel", u"x", 20, 0}, {u"Motto", u"", 40, 0}});
    EXPECT_EQ(call_v0("sceUtilityOskInitStart", {kBlock}), 0u);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].description, u"Name");
    EXPECT_EQ(asked[0].initial, u"Hero");
    EXPECT_EQ(asked[0].maximum, 5u);
    EXPECT_EQ(asked[2].maximum, 39u);
    // The callback ignored its maximum of 5, so its text was cut to five characters before it was
    // written.
    EXPECT_EQ(field_output(0), u"Typed");
    EXPECT_EQ(field_result(0), 2u);
    EXPECT_EQ(field_output(1), u"untouched");
    EXPECT_EQ(field_result(1), 1u);
    EXPECT_EQ(field_output(2), u"Typed by the user");
}

// One field more than the cap, all of them valid, so only the count can keep the last from being
// handled.
TEST_F(Dialogs, KeyboardHandlesAtMostSixteenFields) {
    std::vector<KeyboardField> fields(17, KeyboardField{u"", u"A", 4, 0});
    put_fields(fields);
    EXPECT_EQ(call_v0("sceUtilityOskInitStart", {kBlock}), 0u);
    // Index 15 is the sixteenth and last field handled; index 16 keeps both of its markers.
    EXPECT_EQ(field_result(15), 2u);
    EXPECT_EQ(field_result(16), 0xEEEEEEEEu);
    EXPECT_EQ(field_output(16), u"untouched");
}

using DialogsDeathTest = Dialogs;

// Each case fails at a different place: the button of a message block, the output of a keyboard
// field, and a block at a very low address.
TEST_F(DialogsDeathTest, AnAddressOutsideGuestMemoryIsTheGuestFault) {
    put_fields({{u"Name", u"Hero", 20, 0}});
    // "Hero" and its zero need 10 bytes, and only 4 are left before 0x0C000000.
    write32(kFields + 40, 0x0BFFFFFC);  // the output runs past main memory
    // The message block starts inside memory, but its button at offset 576 falls on 0x0C000140,
    // past the end.
    const NamedCall cases[] = {
        {"sceUtilityMsgDialogInitStart", {0x0BFFFF00}},
        {"sceUtilityOskInitStart", {kBlock}},
        {"sceUtilityNetconfInitStart", {0x10}},
    };
    expect_guest_faults(cases);
}

}  // namespace
}  // namespace psp::hle
