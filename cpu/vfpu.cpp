#include "cpu/vfpu.h"

#include <cstdio>
#include <string>

#include "cpu/decoder.h"
#include "cpu/interpreter.h"

namespace psp {

void vfpu_not_implemented(const CpuContext& context, uint32_t word) {
    std::string mnemonic(mnemonic_of(decode_word(word)));
    char reason[96];
    std::snprintf(reason, sizeof reason, "VFPU instruction %s (0x%08X) not implemented",
                  mnemonic.c_str(), word);
    trap(context, current_vfpu_address(), reason);
}

// The vector unit's operations are not carried out yet; every one of them stops the program
// with a clear report rather than computing something wrong.
void vfpu_execute(CpuContext& context, uint32_t word) { vfpu_not_implemented(context, word); }

}  // namespace psp
