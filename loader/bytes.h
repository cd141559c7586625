#pragma once
// Text helpers of the loader's error messages.

#include <cstdint>
#include <cstdio>
#include <string>

namespace psp::loader_detail {

inline std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace psp::loader_detail
