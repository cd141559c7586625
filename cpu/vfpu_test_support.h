#pragma once
// Test support for the VFPU: a case is a list of instruction words with registers, control
// registers, general registers and memory before and after.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cpu/cpu_context.h"
#include "cpu/guest_code_test_support.h"
#include "cpu/guest_memory.h"
#include "cpu/vfpu.h"
#include "formats/file_write.h"

#define VFPU_ENCODING_ONLY
#include "guest/runtime/vfpu.h"
#undef VFPU_ENCODING_ONLY

namespace psp::vfpu_test {

inline uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
// An expected register value that only has to be some NaN.
inline constexpr uint32_t kAnyNan = 0xFFFFFFFFu;
inline const float kNan = std::numeric_limits<float>::quiet_NaN();
inline const float kInf = std::numeric_limits<float>::infinity();

inline constexpr uint32_t kData = 0x08900000;

struct Case {
    std::string name;
    std::vector<uint32_t> words;
    std::vector<std::pair<uint32_t, float>> in;
    std::vector<std::pair<uint32_t, uint32_t>> out;  // register index, bits
    std::vector<std::pair<uint32_t, uint32_t>> in_bits = {};
    std::vector<std::pair<int, uint32_t>> control_in = {};
    std::vector<std::pair<int, uint32_t>> control_out = {};
    std::vector<std::pair<uint32_t, uint32_t>> gpr_in = {};
    std::vector<std::pair<uint32_t, uint32_t>> gpr_out = {};
    std::vector<std::pair<uint32_t, uint32_t>> memory_in = {};
    std::vector<std::pair<uint32_t, uint32_t>> memory_out = {};
};

// Registers not named in `in` start with a marker value, so a write that should not happen
// shows up.
inline constexpr float kUntouched = 77.0f;

inline void run_case(const Case& c) {
    ASSERT_TRUE(reserve_guest_memory());
    CpuContext context;
    context.vfpr.fill(kUntouched);
    for (auto [index, value] : c.in) context.vfpr[index] = value;
    for (auto [index, bits] : c.in_bits) context.vfpr[index] = std::bit_cast<float>(bits);
    for (auto [index, value] : c.control_in) context.vfpu_control[static_cast<size_t>(index)] = value;
    for (auto [index, value] : c.gpr_in) context.gpr[index] = value;
    for (auto [address, value] : c.memory_in) write32(address, value);
    for (uint32_t word : c.words) vfpu_execute(context, word);
    for (auto [index, bits] : c.out) {
        const uint32_t got = std::bit_cast<uint32_t>(context.vfpr[index]);
        if (bits == kAnyNan) {
            EXPECT_TRUE(std::isnan(context.vfpr[index])) << "register " << index;
        } else {
            EXPECT_EQ(got, bits) << "register " << index << ": got " << context.vfpr[index]
                                 << ", expected " << std::bit_cast<float>(bits);
        }
    }
    for (auto [index, value] : c.control_out) {
        EXPECT_EQ(context.vfpu_control[static_cast<size_t>(index)], value) << "control " << index;
    }
    for (auto [index, value] : c.gpr_out) EXPECT_EQ(context.gpr[index], value) << "gpr " << index;
    for (auto [address, value] : c.memory_out) {
        EXPECT_EQ(read32(address), value) << "memory 0x" << std::hex << address;
    }
}

class VfpuCases : public ::testing::TestWithParam<Case> {};

inline std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// The trap line of a VFPU instruction without an implementation, as a literal pattern.
inline std::string not_implemented_pattern(const std::string& mnemonic, uint32_t word) {
    char text[96];
    std::snprintf(text, sizeof text, "VFPU instruction %s \\(0x%08X\\) not implemented", mnemonic.c_str(),
                  word);
    return text;
}

// Runs `words` as guest code and expects the not-implemented trap at word `index`.
inline void expect_not_implemented(const std::vector<uint32_t>& words, size_t index, const std::string& mnemonic) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test_support::load_code(words);
    char pc[32];
    std::snprintf(pc, sizeof pc, "\\[trap\\] pc=0x%08X: ", test_support::kCode + 4 * static_cast<uint32_t>(index));
    EXPECT_DEATH(
        {
            CpuContext context;
            run_guest(context, test_support::kCode);
        },
        pc + not_implemented_pattern(mnemonic, words[index]));
}

// Writes the fuzzer's starting corpus from case tables: each case's words, after a register seed
// that counts up from `first_seed`, into TESSARA_BUILD_DIR/fuzz-seeds/vfpu (one file per case).
inline void write_fuzz_seeds(std::initializer_list<std::vector<Case>> tables, uint32_t first_seed) {
    const char* build_dir = std::getenv("TESSARA_BUILD_DIR");
    if (build_dir == nullptr) GTEST_SKIP() << "TESSARA_BUILD_DIR is not set";
    const std::filesystem::path seeds = std::filesystem::path(build_dir) / "fuzz-seeds" / "vfpu";
    std::filesystem::create_directories(seeds);
    uint32_t seed = first_seed;
    for (const std::vector<Case>& cases : tables) {
        for (const Case& c : cases) {
            std::vector<uint8_t> bytes(4 * (c.words.size() + 1));
            std::memcpy(bytes.data(), &seed, 4);
            std::memcpy(bytes.data() + 4, c.words.data(), 4 * c.words.size());
            EXPECT_TRUE(write_file_replacing(seeds / (c.name + ".bin"), bytes)) << c.name;
            ++seed;
        }
    }
}

}  // namespace psp::vfpu_test
