/*
 * Takes guest paths apart as text, without touching a disc or folder. split_device_path separates
 * the device from the rest, which can then go to parse_sector_path for raw sector names or to
 * memstick_components for a list of names. Device and sector matching compare lower-case text;
 * split_device_path lower-cases only the device, so a caller must do the same for a sector path.
 */
#include "io/device_path.h"

#include <cctype>

namespace psp::hle {
namespace {

bool is_disc_alias(std::string_view device) {
    return device == "umd0" || device == "umd1" || device == "umd" || device == "isofs" ||
           device == "disc0";
}

// Exactly one letter and a colon: "C:" matches, "1:" and "ab:" do not. The size test must come
// first, as it guards the indexing.
bool is_drive_name(std::string_view component) {
    return component.size() == 2 && component[1] == ':' &&
           std::isalpha(static_cast<unsigned char>(component[0]));
}

// Reads at least one hexadecimal digit at `at`; false when there is none or the value passes
// 32 bits.
bool read_hex(std::string_view text, size_t& at, uint32_t& value) {
    uint64_t result = 0;
    const size_t start = at;
    while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]))) {
        const char c = text[at];
        // Needs lower-case input, since digits above 9 count from 'a'. "1f" gives 1 * 16 + 15 =
        // 31.
        const uint64_t digit = c <= '9' ? uint64_t(c - '0') : uint64_t(c - 'a' + 10);
        result = result * 16 + digit;
        // Tested at each digit, so the 64-bit result cannot overflow; leading zeros do not count
        // against the limit.
        if (result > 0xFFFFFFFFu) return false;
        ++at;
    }
    value = static_cast<uint32_t>(result);
    return at > start;
}

bool read_literal(std::string_view text, size_t& at, std::string_view literal) {
    if (text.substr(at, literal.size()) != literal) return false;
    at += literal.size();
    return true;
}

}  // namespace

std::string to_lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

DevicePath split_device_path(std::string_view guest_path) {
    const size_t colon = guest_path.find(':');
    if (colon == std::string_view::npos) return {"disc0", std::string(guest_path)};
    const std::string_view rest = guest_path.substr(colon + 1);
    DevicePath split{to_lower_ascii(guest_path.substr(0, colon)), {}};
    if (!rest.starts_with('/')) split.path = '/';
    split.path += rest;
    if (is_disc_alias(split.device)) split.device = "disc0";
    return split;
}

bool is_memstick_device(std::string_view device) { return device == "ms0" || device == "fatms0"; }

std::optional<SectorRange> parse_sector_path(std::string_view lower_path) {
    SectorRange range;
    size_t at = 0;
    // at carries the position from one step to the next, and text after the size is ignored.
    if (read_literal(lower_path, at, "/sce_lbn0x") && read_hex(lower_path, at, range.first_sector) &&
        read_literal(lower_path, at, "_size0x") && read_hex(lower_path, at, range.size)) {
        return range;
    }
    return std::nullopt;
}

std::vector<std::string> memstick_components(std::string_view path) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        // The last name runs to the end of the path; start then becomes size + 1 and the loop
        // stops.
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != "." && component != ".." &&
            !is_drive_name(component)) {
            components.emplace_back(component);
        }
        start = end + 1;
    }
    return components;
}

}  // namespace psp::hle
