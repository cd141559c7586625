// parse_sfo on arbitrary bytes; whatever it accepts must survive build_sfo and read back the same.

#include <cstdlib>

#include "formats/sfo.h"

namespace {

std::vector<psp::SfoEntry> entries_of(const psp::SfoMap& map, uint64_t& key_table_size) {
    std::vector<psp::SfoEntry> entries;
    key_table_size = 0;
    for (const auto& [key, value] : map) {
        key_table_size += key.size() + 1;
        if (const auto* number = std::get_if<uint32_t>(&value))
            entries.push_back(psp::sfo_integer(key, *number));
        else
            entries.push_back(psp::sfo_text(key, std::get<std::string>(value), 0));
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    psp::SfoMap map;
    std::string error;
    if (!psp::parse_sfo({data, size}, map, error)) {
        if (error.empty() || !map.empty()) std::abort();
        return 0;
    }
    for (const auto& [key, value] : map) (void)psp::value_as_text(value);

    uint64_t key_table_size = 0;
    const std::vector<uint8_t> rebuilt = psp::build_sfo(entries_of(map, key_table_size));
    if (rebuilt.empty()) {
        // Only a key table past the 16-bit key offsets may be refused: parsed keys hold no zero
        // byte and a parsed file has at most 4096 entries.
        if (key_table_size <= 0xFFFF) std::abort();
        return 0;
    }
    psp::SfoMap again;
    if (!psp::parse_sfo(rebuilt, again, error) || again != map) std::abort();
    return 0;
}
