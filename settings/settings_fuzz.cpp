// Any text parses, and what it parses to survives a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    psp::BindingTable first_table = psp::default_bindings();
    const psp::Settings first = psp::parse_settings(text, first_table);
    const std::string written = psp::format_settings(first, first_table);

    psp::BindingTable second_table = psp::default_bindings();
    const psp::Settings second = psp::parse_settings(written, second_table);
    if (!(second == first) || !psp::same_bindings(first_table, second_table) ||
        psp::format_settings(second, second_table) != written) {
        __builtin_trap();
    }
    return 0;
}
