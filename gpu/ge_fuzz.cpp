// Fuzz target: any display list over guest memory runs without a crash, undefined behaviour or
// hang. Input: a control byte (bit 0: the list is queued stalled at its fourth word and then
// un-stalled; bit 1: it has a callback entry whose functions queue the list again, a few times
// at most), then the list words, which also fill the start of video memory so that draws,
// palette loads and block transfers read them. The words' draw counts and patch subdivisions are
// made small, so that with the command budget no input costs more than about a million vertices.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/cpu_context.h"
#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "gpu/ge.h"
#include "loader/nid.h"

namespace {

constexpr uint32_t kList = 0x08800000;
constexpr uint32_t kCallbackEntry = kList - 16;
constexpr size_t kMaxListBytes = 0x10000;
// Enough for loops, calls and signals to matter, small enough for thousands of inputs a second.
constexpr uint64_t kCommandBudget = 1024;
// Guest calls that queue the list again, per input: each may run a whole budget.
constexpr int kMaxRequeues = 4;

// Draws of at most 63 vertices, patches of at most 7 by 7 points and 7 by 7 subdivisions.
uint32_t tame(uint32_t word) {
    switch (word >> 24) {
        case 0x04:
            return word & 0xFFFF003F;
        case 0x05:
        case 0x06:
        case 0x36:
            return word & 0xFFFF0707;
        default:
            return word;
    }
}

uint32_t call(const char* function, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
    psp::CpuContext c;
    c.gpr[psp::reg::a0] = a0;
    c.gpr[psp::reg::a1] = a1;
    c.gpr[psp::reg::a2] = a2;
    psp::call_hle(c, psp::nid_of(function));
    return c.gpr[psp::reg::v0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !psp::reserve_guest_memory()) return 0;
    static const bool registered = (psp::hle::register_ge(), true);
    (void)registered;
    const uint8_t control = data[0];
    const size_t bytes = std::min(size - 1, kMaxListBytes);
    std::memset(psp::guest_pointer(psp::kVideoMemory.start), 0, psp::kVideoMemory.size);
    std::memset(psp::guest_pointer(kList), 0, kMaxListBytes);
    for (size_t offset = 0; offset + 4 <= bytes; offset += 4) {
        uint32_t word;
        std::memcpy(&word, data + 1 + offset, 4);
        word = tame(word);
        psp::write32(kList + static_cast<uint32_t>(offset), word);
        psp::write32(psp::kVideoMemory.start + static_cast<uint32_t>(offset), word);
    }

    psp::Ge ge;
    ge.command_limit = kCommandBudget;
    int requeues = 0;
    ge.guest_call = [&](uint32_t, uint32_t, uint32_t) {
        if (requeues++ < kMaxRequeues) call("sceGeListEnQueue", kList, 0, 0);
    };
    int32_t callback = -1;
    if ((control & 2) != 0) {
        for (uint32_t i = 0; i < 4; ++i) psp::write32(kCallbackEntry + 4 * i, 0x08900000 + i);
        callback = static_cast<int32_t>(call("sceGeSetCallback", kCallbackEntry));
    }
    const uint32_t stall = (control & 1) != 0 ? kList + 12 : 0;
    const uint32_t id = call("sceGeListEnQueue", kList, stall, static_cast<uint32_t>(callback));
    call("sceGeListUpdateStallAddr", id, 0);
    call("sceGeDrawSync", 1);
    return 0;
}
