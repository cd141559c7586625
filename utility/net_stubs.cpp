// Network stubs: fixed answers, an address of our own and two id counters.

#include "utility/net_stubs.h"

#include <cstdio>

#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "kernel/guest_access.h"
#include "kernel/hle_table.h"

namespace psp::hle {
namespace {

// Kept unsigned so that counting past 2^31 wraps instead of overflowing.
uint32_t g_next_handler = 1;
// Separate from the handler counter, so creating a matching leaves no gap in the handler ids.
uint32_t g_next_matching = 1;

// Serves both the network and the wireless name. A null address skips the copy but still reports
// success.
void write_ether_address(CpuContext& c) {
    const uint32_t address = arg(c, 0);
    if (address != 0)
        copy_to_guest(address, kConsoleEtherAddress.data(), kConsoleEtherAddress.size());
    result(c, 0);
}

// Turns six address bytes into lower-case text; if either pointer is null, nothing is written and
// the result is still 0.
void sceNetEtherNtostr(CpuContext& c) {
    const uint32_t bytes = arg(c, 0);
    const uint32_t text = arg(c, 1);
    if (bytes != 0 && text != 0) {
        // The whole range is checked before the first byte is read, so an address that is only
        // partly valid faults before the text is touched.
        check_guest_range(bytes, 6);
        uint8_t b[6];
        for (uint32_t i = 0; i < 6; ++i) b[i] = read8(bytes + i);
        // Six pairs of digits, five colons and the terminator make 12 + 5 + 1 = 18 bytes, and all
        // 18 are copied to the guest.
        char formatted[18];
        std::snprintf(formatted, sizeof formatted, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1],
                      b[2], b[3], b[4], b[5]);
        copy_to_guest(text, formatted, sizeof formatted);
    }
    result(c, 0);
}

// Hands out the current id and then counts up, so the first caller gets 1. The arguments are not
// read, so no handler is kept to be called later.
void sceNetAdhocctlAddHandler(CpuContext& c) {
    result(c, g_next_handler++);
}

void sceNetAdhocMatchingCreate(CpuContext& c) {
    result(c, g_next_matching++);
}

// Stores a 32-bit zero through the argument at the given zero-based index. A null pointer means no
// store, and the call succeeds either way; another bad address is caught by the checked write.
void store_zero_at(CpuContext& c, int index) {
    const uint32_t address = arg(c, index);
    if (address != 0) checked_write32(address, 0);
    result(c, 0);
}

// A state, a size or a count of nothing.
void zero_at_first(CpuContext& c) {
    store_zero_at(c, 0);
}
void zero_at_second(CpuContext& c) {
    store_zero_at(c, 1);
}

// Answers without reading an argument, so even invalid pointers yield the error code and not a
// guest fault.
void pdp_unavailable(CpuContext& c) {
    result(c, kErrorAdhocPdpUnavailable);
}
void adhocctl_unavailable(CpuContext& c) {
    result(c, kErrorAdhocctlUnavailable);
}

// Binds each guest-visible name to its handler. Handlers receive no name, so functions that share
// one cannot answer differently; a function that needs its own result needs its own handler.
constexpr HleFunction kNetFunctions[] = {
    {"sceNetGetLocalEtherAddr", write_ether_address},
    {"sceWlanGetEtherAddr", write_ether_address},
    {"sceNetEtherNtostr", sceNetEtherNtostr},
    {"sceNetAdhocctlAddHandler", sceNetAdhocctlAddHandler},
    {"sceNetAdhocMatchingCreate", sceNetAdhocMatchingCreate},
    {"sceNetAdhocctlGetState", zero_at_first},
    {"sceNetAdhocGetPdpStat", zero_at_first},
    {"sceNetAdhocctlGetScanInfo", zero_at_first},
    {"sceNetAdhocctlGetPeerList", zero_at_first},
    {"sceNetAdhocMatchingGetMembers", zero_at_second},
    {"sceNetAdhocPdpCreate", pdp_unavailable},
    {"sceNetAdhocPdpSend", pdp_unavailable},
    {"sceNetAdhocPdpRecv", pdp_unavailable},
    {"sceNetAdhocctlScan", adhocctl_unavailable},
    {"sceNetAdhocctlGetNameByAddr", adhocctl_unavailable},
    {"sceNetAdhocctlGetParameter", adhocctl_unavailable},
    {"sceNetInit", do_nothing},
    {"sceNetTerm", do_nothing},
    {"sceNetAdhocInit", do_nothing},
    {"sceNetAdhocTerm", do_nothing},
    {"sceNetAdhocGameModeCreateMaster", do_nothing},
    {"sceNetAdhocGameModeCreateReplica", do_nothing},
    {"sceNetAdhocGameModeUpdateMaster", do_nothing},
    {"sceNetAdhocGameModeUpdateReplica", do_nothing},
    {"sceNetAdhocGameModeDeleteMaster", do_nothing},
    {"sceNetAdhocGameModeDeleteReplica", do_nothing},
    {"sceNetAdhocctlInit", do_nothing},
    {"sceNetAdhocctlTerm", do_nothing},
    {"sceNetAdhocctlDelHandler", do_nothing},
    {"sceNetAdhocctlDisconnect", do_nothing},
    {"sceNetAdhocctlCreateEnterGameMode", do_nothing},
    {"sceNetAdhocctlJoinEnterGameMode", do_nothing},
    {"sceNetAdhocctlExitGameMode", do_nothing},
    {"sceNetAdhocPdpDelete", do_nothing},
    {"sceWlanGetSwitchState", do_nothing},
    {"sceNetAdhocMatchingInit", do_nothing},
    {"sceNetAdhocMatchingTerm", do_nothing},
    {"sceNetAdhocMatchingDelete", do_nothing},
    {"sceNetAdhocMatchingStart", do_nothing},
    {"sceNetAdhocMatchingStop", do_nothing},
    {"sceNetAdhocMatchingSetHelloOpt", do_nothing},
    {"sceNetAdhocMatchingSelectTarget", do_nothing},
    {"sceNetAdhocMatchingCancelTargetWithOpt", do_nothing},
};
// Adding or dropping a row stops the build until this count is changed; the tests hold a matching
// list and count.
static_assert(std::size(kNetFunctions) == 43);

}  // namespace

// The counters are globals that outlive a registration. Without the reset, a second start in the
// same process after two added handlers would continue at 3.
void register_net() {
    g_next_handler = 1;
    g_next_matching = 1;
    register_table(kNetFunctions);
}

}  // namespace psp::hle
