/*
 * Checks the options of a disc and turns them into a list of SFO entries. The form of the disc id
 * is tested first, then each text passes a common length and character check, and the integers are
 * added without one. The first refusal ends the work with its reason in `error`, and `out` may
 * then hold the keys accepted before it.
 */
#include "tools/disc_sfo.h"

#include <algorithm>

namespace psp {
namespace {

// Bytes from 0x80 up pass, so UTF-8 text is accepted. Without the cast they would be negative
// where char is signed, and be refused.
bool printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

// A text key: the value and its zero byte must fit the field.
bool text_field(std::vector<SfoEntry>& out, const char* key, const std::string& value,
                uint32_t max_length, std::string& error) {
    // With a field of 4, "UG" needs 3 bytes and fits; "UGXX" needs 5 and is refused as not "1 to
    // 3" characters.
    if (value.empty() || value.size() + 1 > max_length || !printable(value)) {
        error = std::string(key) + " must be 1 to " + std::to_string(max_length - 1) +
                " printable characters";
        return false;
    }
    out.push_back(sfo_text(key, value, max_length));
    return true;
}

bool valid_disc_id(const std::string& id) {
    // The length check also keeps id[i] in range below.
    if (id.size() != 9) return false;
    for (size_t i = 0; i < 9; ++i) {
        char c = id[i];
        if (i < 4 ? (c < 'A' || c > 'Z') : (c < '0' || c > '9')) return false;
    }
    return true;
}

}  // namespace

bool disc_sfo_entries(const DiscSfoOptions& options, std::vector<SfoEntry>& out,
                      std::string& error) {
    out.clear();
    if (!valid_disc_id(options.disc_id)) {
        error = "DISC_ID must be four capital letters and five digits (e.g. TPRT00001)";
        return false;
    }
    if (!text_field(out, "DISC_ID", options.disc_id, 16, error) ||
        !text_field(out, "TITLE", options.title, 128, error) ||
        !text_field(out, "CATEGORY", options.category, 4, error) ||
        !text_field(out, "DISC_VERSION", options.disc_version, 8, error) ||
        !text_field(out, "PSP_SYSTEM_VER", options.system_version, 8, error) ||
        !text_field(out, "APP_VER", options.app_version, 8, error)) {
        return false;
    }
    out.push_back(sfo_integer("BOOTABLE", 1));
    out.push_back(sfo_integer("DISC_NUMBER", 1));
    out.push_back(sfo_integer("DISC_TOTAL", 1));
    out.push_back(sfo_integer("PARENTAL_LEVEL", options.parental_level));
    out.push_back(sfo_integer("REGION", options.region));
    return true;
}

}  // namespace psp
