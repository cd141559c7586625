// libFuzzer target: any bytes as a PGF file. A file that parses has every code of its map
// decoded, as an open font would, and a few codes past it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fonts/pgf_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const std::optional<psp::hle::PgfFont> font =
        psp::hle::parse_pgf(std::vector<uint8_t>(data, data + size), error);
    if (!font) return 0;
    const uint32_t first = font->first_code;
    const uint32_t end = first + static_cast<uint32_t>(font->char_map.size()) + 4;
    for (uint32_t code = first >= 4 ? first - 4 : 0; code < end && code < first + 4096; ++code) {
        (void)psp::hle::decode_pgf_glyph(*font, code);
    }
    (void)psp::hle::pgf_font_info(*font, "fuzz.pgf");
    return 0;
}
