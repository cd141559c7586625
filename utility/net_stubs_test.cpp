/*
 * Calls the network functions by name, as a guest would, and compares both the returned value and
 * the guest memory around the outputs. The fixture registers the table before each test, which
 * also restarts the id counters, so tests do not depend on their order. Memory is filled with a
 * marker before a call; a surviving marker proves that a function wrote nothing there or stopped
 * at the right byte. Bad addresses are tested apart, since they are expected to end in a guest
 * fault and not in a result.
 */
#include "utility/net_stubs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "kernel/hle_call_test_support.h"

namespace psp::hle {
namespace {

using namespace test_support;

// The two places lie 0x100 bytes apart, far more than the longest output of 18 bytes, so a write
// to one cannot pass for a write to the other.
constexpr uint32_t kOut = 0x08A00000;
constexpr uint32_t kText = 0x08A00100;
// Differs from zero, so a stored zero can be told from no store at all.
constexpr uint32_t kMarker = 0xEEEEEEEE;

class NetCalls : public HleCallTest {
  protected:
    // The base fixture is set up first, and the network table is registered on top of it.
    void SetUp() override {
        HleCallTest::SetUp();
        register_net();
    }

    static uint32_t v0(const char* name, const std::vector<uint32_t>& args) {
        return call_v0(name, args);
    }
};

// Written out again rather than taken from the table, so that a name misspelt or lost there shows
// up as a difference here.
const char* const kAllNames[] = {"sceNetGetLocalEtherAddr",
                                 "sceWlanGetEtherAddr",
                                 "sceNetEtherNtostr",
                                 "sceNetAdhocctlAddHandler",
                                 "sceNetAdhocMatchingCreate",
                                 "sceNetAdhocctlGetState",
                                 "sceNetAdhocGetPdpStat",
                                 "sceNetAdhocctlGetScanInfo",
                                 "sceNetAdhocctlGetPeerList",
                                 "sceNetAdhocMatchingGetMembers",
                                 "sceNetAdhocPdpCreate",
                                 "sceNetAdhocPdpSend",
                                 "sceNetAdhocPdpRecv",
                                 "sceNetAdhocctlScan",
                                 "sceNetAdhocctlGetNameByAddr",
                                 "sceNetAdhocctlGetParameter",
                                 "sceNetInit",
                                 "sceNetTerm",
                                 "sceNetAdhocInit",
                                 "sceNetAdhocTerm",
                                 "sceNetAdhocGameModeCreateMaster",
                                 "sceNetAdhocGameModeCreateReplica",
                                 "sceNetAdhocGameModeUpdateMaster",
                                 "sceNetAdhocGameModeUpdateReplica",
                                 "sceNetAdhocGameModeDeleteMaster",
                                 "sceNetAdhocGameModeDeleteReplica",
                                 "sceNetAdhocctlInit",
                                 "sceNetAdhocctlTerm",
                                 "sceNetAdhocctlDelHandler",
                                 "sceNetAdhocctlDisconnect",
                                 "sceNetAdhocctlCreateEnterGameMode",
                                 "sceNetAdhocctlJoinEnterGameMode",
                                 "sceNetAdhocctlExitGameMode",
                                 "sceNetAdhocPdpDelete",
                                 "sceWlanGetSwitchState",
                                 "sceNetAdhocMatchingInit",
                                 "sceNetAdhocMatchingTerm",
                                 "sceNetAdhocMatchingDelete",
                                 "sceNetAdhocMatchingStart",
                                 "sceNetAdhocMatchingStop",
                                 "sceNetAdhocMatchingSetHelloOpt",
                                 "sceNetAdhocMatchingSelectTarget",
                                 "sceNetAdhocMatchingCancelTargetWithOpt"};
static_assert(std::size(kAllNames) == 43);

TEST_F(NetCalls, EveryFunctionIsRegisteredUnderAKnownName) {
    // The arguments are usable guest addresses because some of these functions store through them.
    expect_registered(kAllNames, {kOut, kOut, kText});
}

TEST_F(NetCalls, FixedAnswers) {
    struct Case {
        const char* name;
        uint32_t result;
    };
    const Case cases[] = {
        {"sceNetAdhocPdpCreate", kErrorAdhocPdpUnavailable},
        {"sceNetAdhocPdpCreate", kErrorAdhocPdpUnavailable},
        {"sceNetAdhocPdpSend", kErrorAdhocPdpUnavailable},
        {"sceNetAdhocPdpRecv", kErrorAdhocPdpUnavailable},
        {"sceNetAdhocctlScan", kErrorAdhocctlUnavailable},
        {"sceNetAdhocctlGetNameByAddr", kErrorAdhocctlUnavailable},
        {"sceNetAdhocctlGetParameter", kErrorAdhocctlUnavailable},
        {"sceNetInit", 0},
        {"sceNetAdhocctlInit", 0},
        {"sceWlanGetSwitchState", 0},
        {"sceNetAdhocMatchingStart", 0},
        {"sceNetAdhocMatchingCancelTargetWithOpt", 0},
    };
    // The marker is renewed for each case, so a stray write is blamed on the function that made
    // it. All four arguments point at it, which catches a store through any of them.
    for (const Case& c : cases) {
        write32(kOut, kMarker);
        EXPECT_EQ(v0(c.name, {kOut, kOut, kOut, kOut}), c.result) << c.name;
        EXPECT_EQ(read32(kOut), kMarker) << c.name << " writes nothing";
    }
}

// Checks that the zero goes through the right argument and no other. For
// sceNetAdhocMatchingGetMembers the arguments become kText, kOut, kText: kOut must turn to 0 while
// kText keeps its marker.
TEST_F(NetCalls, StatesAndSizesAreZero) {
    struct Case {
        const char* name;
        int zeroed_argument;
    };
    const Case cases[] = {
        {"sceNetAdhocctlGetState", 0},        {"sceNetAdhocGetPdpStat", 0},
        {"sceNetAdhocctlGetScanInfo", 0},     {"sceNetAdhocctlGetPeerList", 0},
        {"sceNetAdhocMatchingGetMembers", 1},
    };
    for (const Case& c : cases) {
        write32(kOut, kMarker);
        write32(kText, kMarker);
        std::vector<uint32_t> args = {kText, kText, kText};
        args[c.zeroed_argument] = kOut;
        EXPECT_EQ(v0(c.name, args), 0u) << c.name;
        EXPECT_EQ(read32(kOut), 0u) << c.name;
        EXPECT_EQ(read32(kText), kMarker) << c.name << " writes only one place";
        // No address, no store.
        args[c.zeroed_argument] = 0;
        EXPECT_EQ(v0(c.name, args), 0u) << c.name;
    }
}

// The steps build on each other: the address written to kOut by the first loop is the input of the
// first text conversion.
TEST_F(NetCalls, TheConsoleAddressAndItsText) {
    for (const char* name : {"sceNetGetLocalEtherAddr", "sceWlanGetEtherAddr"}) {
        // Eight bytes are marked and six written, so the last two must still read 0xEE.
        mark_guest(kOut, 8);
        EXPECT_EQ(v0(name, {kOut}), 0u);
        // The length is given because the address contains a zero byte, at which a plain C string
        // would end.
        EXPECT_EQ(guest_bytes(kOut, 8), std::string("\x02\x00TSR2\xEE\xEE", 8)) << name;
        EXPECT_EQ(v0(name, {0}), 0u);
    }
    mark_guest(kText, 20);
    EXPECT_EQ(v0("sceNetEtherNtostr", {kOut, kText}), 0u);
    // The letters T, S, R and the digit 2 are 0x54, 0x53, 0x52 and 0x32. The text takes 18 of the
    // 20 marked bytes, its terminator included.
    EXPECT_EQ(guest_bytes(kText, 20), std::string("02:00:54:53:52:32\0\xEE\xEE", 20));

    // Covers bytes above 0x7F, which must not be sign-extended, lower-case digits, and the leading
    // zero of 0x00.
    const uint8_t high[6] = {0xFF, 0xAB, 0x00, 0x10, 0x9C, 0xE0};
    copy_to_guest(kOut, high, sizeof high);
    EXPECT_EQ(v0("sceNetEtherNtostr", {kOut, kText}), 0u);
    EXPECT_EQ(guest_bytes(kText, 18), std::string("ff:ab:00:10:9c:e0\0", 18));

    // Marked again because the conversions above filled this place; a null on either side must
    // leave it alone.
    mark_guest(kText, 20);
    EXPECT_EQ(v0("sceNetEtherNtostr", {0, kText}), 0u);
    EXPECT_EQ(v0("sceNetEtherNtostr", {kOut, 0}), 0u);
    EXPECT_EQ(guest_bytes(kText, 4), "\xEE\xEE\xEE\xEE");
}

// The calls are interleaved so that a shared counter would show: the first matching id would then
// be 3 instead of 1.
TEST_F(NetCalls, HandlerAndMatchingIdsCountSeparatelyFromOne) {
    EXPECT_EQ(v0("sceNetAdhocctlAddHandler", {0, 0}), 1u);
    EXPECT_EQ(v0("sceNetAdhocctlAddHandler", {0, 0}), 2u);
    EXPECT_EQ(v0("sceNetAdhocMatchingCreate", {}), 1u);
    EXPECT_EQ(v0("sceNetAdhocctlAddHandler", {0, 0}), 3u);
    EXPECT_EQ(v0("sceNetAdhocMatchingCreate", {}), 2u);
    // Registering again must restart both counters, not just one.
    register_net();
    EXPECT_EQ(v0("sceNetAdhocctlAddHandler", {0, 0}), 1u);
    EXPECT_EQ(v0("sceNetAdhocMatchingCreate", {}), 1u);
}

using NetDeathTest = NetCalls;

// GoogleTest runs suites whose names end in DeathTest before the others, which is why the fixture
// has this second name. Main memory ends at 0x0C000000: 18 bytes of text from 0x0BFFFFF0 reach
// 0x0C000002, two bytes too far, although the start is valid. In the last case the first argument,
// 1, is harmless because that function uses the second.
TEST_F(NetDeathTest, AnAddressOutsideGuestMemoryIsTheGuestFault) {
    const NamedCall cases[] = {
        {"sceNetGetLocalEtherAddr", {0x0BFFFFFC}},  // the six bytes run past main memory
        {"sceNetEtherNtostr", {0x00000010, kText}},
        {"sceNetEtherNtostr", {kOut, 0x0BFFFFF0}},
        {"sceNetAdhocctlGetState", {0x00000010}},
        {"sceNetAdhocMatchingGetMembers", {1, 0x00000010}},
    };
    expect_guest_faults(cases);
}

}  // namespace
}  // namespace psp::hle
