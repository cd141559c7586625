#pragma once
// Test support: hand-assembled guest code placed in guest memory, decoded and run.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "cpu/cpu_context.h"
#include "cpu/decoder.h"
#include "cpu/guest_memory.h"
#include "cpu/interpreter.h"
#include "cpu/test_assembler.h"

namespace psp::test_support {

inline constexpr uint32_t kCode = 0x08804000;
inline constexpr uint32_t kData = 0x08900000;

// Writes the words at kCode and decodes exactly them as the code window.
inline void load_code(const std::vector<uint32_t>& words, std::initializer_list<HleStub> stubs = {}) {
    ASSERT_TRUE(reserve_guest_memory());
    for (size_t i = 0; i < words.size(); ++i) write32(kCode + 4 * static_cast<uint32_t>(i), words[i]);
    ASSERT_TRUE(predecode_module_code(kCode, static_cast<uint32_t>(words.size() * 4),
                                      std::vector<HleStub>(stubs)));
}

// The words followed by a return to the host.
inline std::vector<uint32_t> with_return(std::vector<uint32_t> words) {
    words.push_back(test_asm::jr(test_asm::ra));
    words.push_back(test_asm::nop);
    return words;
}

}  // namespace psp::test_support
