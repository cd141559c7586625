/*
 * Does the work of utility dialogs directly on parameter blocks in guest memory. The message
 * dialog logs its text and reports a button; the keyboard goes through an array of fields, gets a
 * text for each from the host's input callback or from a fallback, and writes it back as UTF-16
 * with a result code. Addresses come from the guest, so they go through checked reads and writes
 * or a range check before use. Everything is finished when the call returns.
 */
#include "utility/dialogs.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "cpu/guest_memory.h"
#include "kernel/clocks.h"
#include "kernel/guest_access.h"
#include "utility/host_dialogs.h"

namespace psp::hle {
namespace {

// Byte offsets from the start of the message block.
constexpr uint32_t kMessageText = 60;
constexpr size_t kMessageLimit = 512;
constexpr uint32_t kButtonPressed = 576;

// The keyboard block holds a count and the address of an array whose entries are 52 bytes apart.
constexpr uint32_t kOskFieldCount = 48;
constexpr uint32_t kOskFields = 52;
constexpr uint32_t kOskFieldBytes = 52;
constexpr size_t kOskTextLimit = 256;

// Offsets in one keyboard field.
constexpr uint32_t kDescription = 28;
constexpr uint32_t kInitialText = 32;
constexpr uint32_t kOutputLength = 36;
constexpr uint32_t kOutputText = 40;
constexpr uint32_t kFieldResult = 44;
constexpr uint32_t kOutputLimit = 48;

// The UTF-8 sequence at the start of `bytes` and its length; none when it is not one (a stray
// byte, an overlong form, a surrogate or past U+10FFFF).
std::optional<std::pair<char32_t, size_t>> utf8_at(std::string_view bytes) {
    // Plain char may be signed, and then the comparisons with 0x80 and above would fail.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 0;
    // Length 0 means a continuation byte in the lead place. The size test comes before the loop
    // that reads the following bytes.
    if (length == 0 || length > bytes.size() || lead > 0xF4) return std::nullopt;
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Indexed by length. The bytes C0 80 decode to 0, below the 0x80 that two bytes must reach, so
    // they are refused.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
        return std::nullopt;
    }
    return std::pair(code, length);
}

// The nickname is UTF-8; a byte that does not decode stands for itself.
std::u16string utf16_of(std::string_view bytes) {
    std::u16string text;
    while (!bytes.empty()) {
        const auto decoded = utf8_at(bytes);
        const char32_t code = decoded ? decoded->first : static_cast<unsigned char>(bytes[0]);
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction, which splits into D83D and DE00.
            text += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            text += static_cast<char16_t>(code);
        }
        // A bad byte is passed over alone, so decoding resumes at the next one and the loop always
        // ends.
        bytes.remove_prefix(decoded ? decoded->second : 1);
    }
    return text;
}

std::u16string text_without_dialog(const std::u16string& initial) {
    if (!initial.empty()) return initial;
    return utf16_of(system_params().nickname);
}

// Answers one field and returns its result code; the caller stores it. A cancelled field's output
// is left as it was.
uint32_t keyboard_field(uint32_t field) {
    const std::u16string description =
        read_guest_u16string(checked_read32(field + kDescription), kOskTextLimit);
    const std::u16string initial =
        read_guest_u16string(checked_read32(field + kInitialText), kOskTextLimit);
    const uint32_t length = checked_read32(field + kOutputLength);
    const uint32_t output = checked_read32(field + kOutputText);
    if (output == 0 || length == 0) return kOskCancelled;
    const uint32_t limit = checked_read32(field + kOutputLimit);
    // The length includes the terminating zero. Length 5 allows 4 characters with limit 0 or 9;
    // length 20 with limit 3 allows 3.
    const uint32_t maximum = limit != 0 && limit <= length - 1 ? limit : length - 1;

    std::u16string text;
    if (const TextInput& input = text_input()) {
        if (!input(description, initial, maximum, text)) return kOskCancelled;
    } else {
        text = text_without_dialog(initial);
    }
    // The callback may return more than the maximum it was given, so the text is cut here before
    // the terminator is added.
    text.resize(std::min<uint64_t>(maximum, text.size()));
    text.push_back(u'\0');
    // The whole range is checked before the first write, so a bad address leaves no partial text.
    check_guest_range(output, text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i)
        write16(output + static_cast<uint32_t>(i * 2), text[i]);
    return kOskEntered;
}

}  // namespace

// Each unit is checked just before it is read, so a string that ends close to the end of memory is
// still accepted.
std::u16string read_guest_u16string(uint32_t address, size_t limit) {
    std::u16string text;
    if (address == 0) return text;
    for (size_t i = 0; i < limit; ++i) {
        const uint32_t at = address + static_cast<uint32_t>(i * 2);
        check_guest_range(at, 2);
        const char16_t c = read16(at);
        if (c == 0) break;
        text += c;
    }
    return text;
}

uint32_t show_message(uint32_t block) {
    const std::string message = read_guest_string(block + kMessageText, kMessageLimit);
    std::printf("[utility] message: %s\n", message.c_str());
    checked_write32(block + kButtonPressed, 1);
    return 0;
}

uint32_t run_keyboard(uint32_t block) {
    // The guest's count is capped at 16; later fields are neither read nor written.
    const uint32_t count = std::min(checked_read32(block + kOskFieldCount), kOskMaxFields);
    const uint32_t fields = checked_read32(block + kOskFields);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t field = fields + i * kOskFieldBytes;
        checked_write32(field + kFieldResult, keyboard_field(field));
    }
    return 0;
}

uint32_t not_completed(uint32_t) {
    return kUtilityNotCompleted;
}

}  // namespace psp::hle
