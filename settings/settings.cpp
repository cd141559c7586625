/*
 * Turns the text of the settings file into a Settings record and key bindings, and back. Reading
 * goes from load_settings, which limits the size, to parse_settings, which splits lines, to
 * apply_line, which tries the known keys and hands a line that matches none to parse_binding_line.
 * The record starts from its defaults, while the binding table is changed in place, so the caller
 * chooses its starting values. Bad values raise no error: numbers are clamped and unknown words
 * fall back. What format_settings writes has to read back to the same values.
 */
#include "settings/settings.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <span>
#include <system_error>

#include "formats/file_write.h"

namespace psp {
namespace {

// The position is the value kept in Settings::lang and may also stand in the file as a digit, so
// reordering changes what saved files mean.
constexpr std::array<const char*, 6> kLanguageCodes = {"ja", "en", "fr", "es", "de", "it"};
constexpr std::array<const char*, 4> kFilterNames = {"smooth", "sharp", "pixels", "crt"};

// A real settings file is a few kilobytes; a larger one is read only this far.
constexpr size_t kMaxFileBytes = 1 << 20;

bool starts_with(std::string_view line, std::string_view key, std::string_view& rest) {
    if (!line.starts_with(key)) return false;
    rest = line.substr(key.size());
    return true;
}

int clamp_int(std::string_view text, int low, int high) {
    // Text without digits reads as 0 before the clamp, so "scale=abc" gives 1, the low end, and
    // not the default 2.
    return std::clamp(read_leading_int(text), low, high);
}

// Values that end up on one line of the file.
std::string one_line(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

struct BoolKey {
    const char* key;
    bool Settings::*field;
};
constexpr BoolKey kBoolKeys[] = {
    {"integer=", &Settings::integer},
    {"upscale=", &Settings::upscale},
    {"fullscreen=", &Settings::fullscreen},
    {"mute=", &Settings::mute},
    {"show_launcher=", &Settings::show_launcher},
    {"textures=", &Settings::textures},
};

// The keys are tested in a fixed order and the first that matches takes the line.
void apply_line(std::string_view line, Settings& s, BindingTable& bindings) {
    std::string_view rest;
    if (starts_with(line, "iso=", rest)) {
        s.iso = one_line(rest);
        return;
    }
    if (starts_with(line, "nick=", rest)) {
        std::string nick = one_line(rest);
        // An empty nick keeps the value so far, be it the default or one from an earlier line.
        if (!nick.empty()) s.nick = std::move(nick);
        return;
    }
    if (starts_with(line, "lang=", rest)) {
        s.lang = parse_language(rest);
        return;
    }
    if (starts_with(line, "scale=", rest)) {
        s.scale = clamp_int(rest, 1, 8);
        return;
    }
    if (starts_with(line, "res_scale=", rest)) {
        s.res_scale = clamp_int(rest, 1, 4);
        return;
    }
    if (starts_with(line, "volume=", rest)) {
        s.volume = clamp_int(rest, 0, 100);
        return;
    }
    // Older files stored only whether the picture was smoothed.
    if (line == "linear=0") {
        // The position of "pixels" in kFilterNames.
        s.filter = 2;
        return;
    }
    if (starts_with(line, "filter=", rest)) {
        s.filter = filter_index(rest);
        return;
    }
    for (const auto& entry : kBoolKeys) {
        if (starts_with(line, entry.key, rest)) {
            // A word such as "yes" has no leading digits and reads as 0, so it turns the flag off,
            // even one that is on by default.
            s.*entry.field = read_leading_int(rest) != 0;
            return;
        }
    }
    if (starts_with(line, "renderer=", rest)) {
        s.software = rest == "software";
        return;
    }
    if (starts_with(line, "ui_language=", rest)) {
        s.ui_language = clamp_int(rest, 0, 2);
        return;
    }
    parse_binding_line(bindings, line);
}

std::string primary_language(std::string_view locale) {
    std::string out;
    for (char c : locale) {
        if (c == '_' || c == '.' || c == '@' || c == '-') break;
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

}  // namespace

int read_leading_int(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulated towards the sign so that INT_MIN is reachable without overflow.
    int value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        const int digit = text[pos] - '0';
        if (negative) {
            // Tests the limit before multiplying, as signed overflow is undefined. For digit 8 the
            // bound is -2147483640 / 10 = -214748364, so -214748364 still passes and gives exactly
            // INT_MIN. Once saturated, the value stays there for the remaining digits.
            value = value < (INT_MIN + digit) / 10 ? INT_MIN : value * 10 - digit;
        } else {
            value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
        }
    }
    return value;
}

int parse_language(std::string_view text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "jp" || lower == "0") return 0;
    for (size_t i = 0; i < kLanguageCodes.size(); ++i) {
        // The text is compared with the index as written, not parsed: "4" is "de", but "04" and
        // "6" match nothing and end as 1.
        if (lower == kLanguageCodes[i] || lower == std::to_string(i)) return static_cast<int>(i);
    }
    return 1;
}

int filter_index(std::string_view text) {
    for (size_t i = 0; i < kFilterNames.size(); ++i) {
        if (text == kFilterNames[i]) return static_cast<int>(i);
    }
    return 0;
}

bool use_turkish_ui(int ui_language) {
    if (ui_language == 2) return true;
    if (ui_language != 0) return false;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable that is set and not empty decides alone, so LC_ALL=en_US beats
        // LANG=tr_TR.
        if (value != nullptr && *value != '\0') return primary_language(value) == "tr";
    }
    return false;
}

Settings parse_settings(std::string_view text, BindingTable& bindings) {
    Settings settings;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a line feed the rest of the text is the last line, and removing all of it ends
        // the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        apply_line(line, settings, bindings);
    }
    return settings;
}

Settings load_settings(const std::filesystem::path& file, BindingTable& bindings) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Settings{};
    // One byte more than the limit tells a file of exactly that size from a longer one.
    std::string text(kMaxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the eof and fail bits but not the bad bit, so only a
    // real read error ends here.
    if (in.bad()) return Settings{};
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
        // The last line is cut; a cut number would read as another value.
        const size_t last_end = text.rfind('\n', kMaxFileBytes - 1);
        // Keeps the line feed of the last whole line; a single line that fills the limit is
        // dropped altogether.
        text.resize(last_end == std::string::npos ? 0 : last_end + 1);
    }
    return parse_settings(text, bindings);
}

std::string format_settings(const Settings& s, const BindingTable& bindings) {
    const auto number = [](int value) { return std::to_string(value) + "\n"; };
    const auto flag = [](bool value) { return value ? "1\n" : "0\n"; };
    // A value outside the table would index past its end, so it is written as the default word,
    // "en" or "smooth".
    const bool known_lang = s.lang >= 0 && s.lang < static_cast<int>(kLanguageCodes.size());
    const bool known_filter = s.filter >= 0 && s.filter < static_cast<int>(kFilterNames.size());

    std::string text;
    // A line break left in the value would make its remainder read back as a separate line.
    text += "iso=" + one_line(s.iso) + "\n";
    text += "scale=" + number(s.scale);
    text += "res_scale=" + number(s.res_scale);
    text += std::string("lang=") + kLanguageCodes[known_lang ? s.lang : 1] + "\n";
    text += "nick=" + one_line(s.nick) + "\n";
    text += "volume=" + number(s.volume);
    text += std::string("filter=") + kFilterNames[known_filter ? s.filter : 0] + "\n";
    text += std::string("integer=") + flag(s.integer);
    text += std::string("textures=") + flag(s.textures);
    text += std::string("upscale=") + flag(s.upscale);
    text += std::string("fullscreen=") + flag(s.fullscreen);
    text += std::string("renderer=") + (s.software ? "software" : "gl") + "\n";
    text += std::string("mute=") + flag(s.mute);
    text += std::string("show_launcher=") + flag(s.show_launcher);
    text += "ui_language=" + number(s.ui_language);
    text += write_bindings(bindings);
    return text;
}

bool save_settings(const std::filesystem::path& file, const Settings& settings,
                   const BindingTable& bindings, std::error_code* error) {
    const std::string text = format_settings(settings, bindings);
    return write_file_replacing(
        file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error);
}

}  // namespace psp
