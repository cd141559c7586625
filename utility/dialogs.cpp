#include "utility/dialogs.h"

#include <algorithm>
#include <cstdio>

#include "cpu/guest_memory.h"
#include "kernel/clocks.h"
#include "kernel/guest_access.h"
#include "utility/host_dialogs.h"

namespace psp::hle {
namespace {

constexpr uint32_t kMessageText = 60;
constexpr size_t kMessageLimit = 512;
constexpr uint32_t kButtonPressed = 576;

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

std::u16string text_without_dialog(const std::u16string& initial) {
    if (!initial.empty()) return initial;
    const std::string& nickname = system_params().nickname;
    std::u16string text;
    for (const char c : nickname) text += static_cast<char16_t>(static_cast<unsigned char>(c));
    return text;
}

uint32_t keyboard_field(uint32_t field) {
    const std::u16string description =
        read_guest_u16string(checked_read32(field + kDescription), kOskTextLimit);
    const std::u16string initial =
        read_guest_u16string(checked_read32(field + kInitialText), kOskTextLimit);
    const uint32_t length = checked_read32(field + kOutputLength);
    const uint32_t output = checked_read32(field + kOutputText);
    if (output == 0 || length == 0) return kOskCancelled;
    const uint32_t limit = checked_read32(field + kOutputLimit);
    const uint32_t maximum = limit != 0 && limit <= length - 1 ? limit : length - 1;

    std::u16string text;
    if (const TextInput& input = text_input()) {
        if (!input(description, initial, maximum, text)) return kOskCancelled;
    } else {
        text = text_without_dialog(initial);
    }
    text.resize(std::min<uint64_t>(maximum, text.size()));
    text.push_back(u'\0');
    check_guest_range(output, text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i)
        write16(output + static_cast<uint32_t>(i * 2), text[i]);
    return kOskEntered;
}

}  // namespace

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
