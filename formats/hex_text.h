#pragma once
// Words in error texts, written as file dumps show them ("0x0880A000").

#include <cstdint>
#include <cstdio>
#include <string>

namespace psp {

inline std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace psp
