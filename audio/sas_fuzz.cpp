// Calls the __sceSas functions through the gate with any arguments on any source data, rendering
// grains in between: nothing may read outside the sources or overflow.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/sas.h"
#include "audio/sas_fuzz_input.h"
#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "loader/nid.h"

namespace {

using namespace psp;
using namespace psp::hle;
using namespace psp::hle::sas_fuzz;

// Indexed by the call byte, which is also compared with the Call values, so the order here has to
// match that enum.
constexpr const char* kNames[kCallCount] = {
    "__sceSasInit",
    "__sceSasCore",
    "__sceSasCoreWithMix",
    "__sceSasSetVoice",
    "__sceSasSetVoicePCM",
    "__sceSasSetNoise",
    "__sceSasSetPitch",
    "__sceSasSetVolume",
    "__sceSasSetSL",
    "__sceSasSetADSR",
    "__sceSasSetADSRmode",
    "__sceSasSetSimpleADSR",
    "__sceSasSetKeyOn",
    "__sceSasSetKeyOff",
    "__sceSasSetPause",
    "__sceSasGetPauseFlag",
    "__sceSasGetEndFlag",
    "__sceSasGetEnvelopeHeight",
    "__sceSasGetAllEnvelopeHeights",
    "__sceSasSetGrain",
    "__sceSasGetGrain",
    "__sceSasSetOutputmode",
    "__sceSasGetOutputmode",
    "__sceSasRevType",
    "__sceSasRevParam",
    "__sceSasRevEVOL",
    "__sceSasRevVON",
};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    // Past the end it yields zeros, so a truncated last call still gets a full set of arguments.
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= uint32_t{byte()} << (8 * i);
        return w;
    }
};

// Addresses into the data block and sizes within its reach; every other word as it stands.
void place_arguments(uint8_t call, uint32_t* w) {
    // Voice numbers mostly valid, sometimes not.
    const auto is = [call](Call c) { return call == static_cast<uint8_t>(c); };
    // A range test, so it relies on the voice calls being consecutive in the enum.
    if ((call >= static_cast<uint8_t>(Call::SetVoice) &&
         call <= static_cast<uint8_t>(Call::SetKeyOff)) ||
        is(Call::GetEnvelopeHeight)) {
        w[0] %= 40;
    }
    if (is(Call::SetVoice)) {
        // Offset and size are each below the reach, so their sum stays within the double-length
        // block cleared for every input.
        w[1] = kDataAddress + w[1] % kDataReach;
        w[2] %= kDataReach;
    } else if (is(Call::SetVoicePCM)) {
        w[1] = kDataAddress + w[1] % kDataReach;
        // Halved because each 16-bit sample takes two bytes.
        w[2] %= kDataReach / 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process; a failed reservation aborts, since no input could run without guest
    // memory.
    static const bool ready = [] {
        if (!reserve_guest_memory()) std::abort();
        register_sas();
        return true;
    }();
    (void)ready;
    // Instances outlive a call, so without this a result would depend on earlier inputs.
    reset_sas_instances();

    Reader in{data, size};
    const uint32_t wanted = in.byte() | uint32_t{in.byte()} << 8;
    const size_t data_length = std::min<size_t>(wanted, size - in.pos);
    // Clears bytes left by the previous input, including the part beyond what this one copies.
    std::fill_n(guest_pointer(kDataAddress), 2 * kDataReach, uint8_t{0});
    copy_to_guest(kDataAddress, data + in.pos, data_length);
    in.pos += data_length;

    int renders = 0;
    while (in.pos < size) {
        const uint8_t call = in.byte() % kCallCount;
        uint32_t w[5];
        // Read before the render limit is tested, so a skipped call still consumes its 21 bytes
        // and the following calls stay aligned.
        for (uint32_t& word : w) word = in.word();
        place_arguments(call, w);
        const bool render = call == static_cast<uint8_t>(Call::Core) ||
                            call == static_cast<uint8_t>(Call::CoreWithMix);
        // Only rendering is capped; other calls continue to the end of the input.
        if (render && ++renders > kMaxRenders) continue;
        CpuContext context{};
        // One fixed core address makes all calls act on the same instance.
        context.gpr[reg::a0] = kCoreAddress;
        for (int i = 0; i < 5; ++i) context.gpr[reg::a1 + i] = w[i];
        // These calls write through their first argument after the core, so it must point at the
        // output area.
        if (render || call == static_cast<uint8_t>(Call::GetAllEnvelopeHeights))
            context.gpr[reg::a1] = kOutputAddress;
        call_hle(context, nid_of(kNames[call]));
    }
    return 0;
}
