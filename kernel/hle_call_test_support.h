#pragma once
// Test support: HLE functions called by name through the gate, and the guest bytes they leave.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cpu/cpu_context.h"
#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "loader/nid.h"

namespace psp::hle::test_support {

struct NamedCall {
    const char* name;
    std::vector<uint32_t> args;  // a0, a1, ...
};

inline uint32_t call_v0(const char* name, const std::vector<uint32_t>& args) {
    CpuContext c{};
    for (size_t i = 0; i < args.size(); ++i) c.gpr[reg::a0 + i] = args[i];
    call_hle(c, nid_of(name));
    return c.gpr[reg::v0];
}

// A marker under the area shows which bytes a call left alone.
inline void mark_guest(uint32_t address, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) write8(address + i, 0xEE);
}

inline std::string guest_bytes(uint32_t address, uint32_t size) {
    return std::string(reinterpret_cast<const char*>(guest_pointer(address)), size);
}

// Each name is a listed PSP name, and the gate calls it as an implemented function.
inline void expect_registered(std::span<const char* const> names,
                              const std::vector<uint32_t>& harmless_args) {
    for (const char* name : names) {
        const auto known = known_name(nid_of(name));
        ASSERT_TRUE(known.has_value()) << name;
        EXPECT_EQ(*known, name);
        bool implemented = false;
        install_hooks([&](CpuContext&, uint32_t, const char*, bool i) { implemented = i; },
                      nullptr);
        call_v0(name, harmless_args);
        install_hooks(nullptr, nullptr);
        EXPECT_TRUE(implemented) << name;
    }
}

// Each call ends the run as the fatal guest fault.
inline void expect_guest_faults(std::span<const NamedCall> calls) {
    for (const NamedCall& call : calls) {
        EXPECT_DEATH(call_v0(call.name, call.args), "invalid guest address") << call.name;
    }
}

// Death tests re-run the test in a fresh process, which reserves guest memory again.
class HleCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(reserve_guest_memory());
    }
};

}  // namespace psp::hle::test_support
