#pragma once
// Test support: small hand-assembled guest functions that call HLE functions through real import
// stubs, so kernel tests and benchmarks run threads without a guest module.

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/decoder.h"
#include "cpu/guest_memory.h"
#include "cpu/test_assembler.h"
#include "loader/nid.h"

namespace psp::hle::test_code {

inline constexpr uint32_t kCodeBase = 0x08804000;

class Assembler {
  public:
    uint32_t here() const { return kCodeBase + 4 * static_cast<uint32_t>(words_.size()); }
    void emit(uint32_t word) { words_.push_back(word); }

    // An import stub of the named function; calling its address calls the HLE function.
    uint32_t stub(const std::string& name) {
        const uint32_t address = here();
        emit(test_asm::jr(test_asm::ra));
        emit(test_asm::nop);
        stubs_.push_back({address, nid_of(name)});
        return address;
    }

    void load_immediate(uint32_t reg, uint32_t value) {
        emit(test_asm::lui(reg, value >> 16));
        emit(test_asm::ori(reg, reg, value & 0xFFFF));
    }

    // Calls the stub with a0 = the value.
    void call(uint32_t stub_address, uint32_t a0) {
        load_immediate(test_asm::a0, a0);
        emit(test_asm::jal(stub_address));
        emit(test_asm::nop);
    }

    // A function that keeps its return address in s0, so it may call stubs (not nest calls).
    uint32_t begin_function() {
        const uint32_t address = here();
        emit(test_asm::move(test_asm::s0, test_asm::ra));
        return address;
    }
    void end_function(uint32_t return_value) {
        load_immediate(test_asm::v0, return_value);
        emit(test_asm::jr(test_asm::s0));
        emit(test_asm::nop);
    }

    // An endless loop back to `target`.
    void jump(uint32_t target) {
        emit(test_asm::j(target));
        emit(test_asm::nop);
    }

    bool load() const {
        if (!reserve_guest_memory()) return false;
        for (size_t i = 0; i < words_.size(); ++i) {
            write32(kCodeBase + 4 * static_cast<uint32_t>(i), words_[i]);
        }
        return predecode_module_code(kCodeBase, static_cast<uint32_t>(words_.size() * 4), stubs_);
    }

  private:
    std::vector<uint32_t> words_;
    std::vector<HleStub> stubs_;
};

}  // namespace psp::hle::test_code
