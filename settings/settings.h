#pragma once
// The user's settings and their file, "tessara.ini" in the Tessara folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "input/bindings.h"

namespace psp {

struct Settings {
    std::string iso;
    std::string nick = "PSP";
    int lang = 1;
    int scale = 2;
    bool fullscreen = false;
    int res_scale = 2;
    bool software = false;
    int volume = 100;
    bool mute = false;
    int filter = 0;
    bool integer = false;
    bool textures = true;
    bool upscale = false;
    bool show_launcher = true;
    int ui_language = 0;

    bool operator==(const Settings&) const = default;
};

inline constexpr const char* kSettingsFileName = "tessara.ini";

// Defaults when the file is missing or unreadable; binding lines go to `bindings`.
Settings load_settings(const std::filesystem::path& file, BindingTable& bindings);
// The same rules applied to a file's text.
Settings parse_settings(std::string_view text, BindingTable& bindings);
std::string format_settings(const Settings& settings, const BindingTable& bindings);
// Replaces the file (written beside it and renamed over it); false when that failed, with the
// reason in `error` when given.
bool save_settings(const std::filesystem::path& file, const Settings& settings,
                   const BindingTable& bindings, std::error_code* error = nullptr);

int parse_language(std::string_view text);
int filter_index(std::string_view text);
bool use_turkish_ui(int ui_language);

// A decimal integer from the text's leading digits with an optional sign; 0 when there are no
// digits; saturates at the limits of int.
int read_leading_int(std::string_view text);

}  // namespace psp
