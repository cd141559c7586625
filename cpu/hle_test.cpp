/*
 * Checks the order and effects of one system call: trace hook, handler, post-call hook, and the
 * fallback when there is no handler. Each test registers or picks a name, installs hooks if it
 * needs them, sends a fresh context through call_hle, and then inspects v0, the recorded events or
 * the captured stderr text.
 */
#include "cpu/hle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loader/nid.h"

namespace psp {
namespace {

// The table and hooks are process-wide: each test uses names of its own and removes its hooks.
class HleTest : public ::testing::Test {
protected:
    void TearDown() override { install_hooks(nullptr, nullptr); }
};

// Handlers are plain function pointers and cannot capture a local, so the call order is recorded
// in this global; a test clears it before use.
std::vector<std::string> events;

void set_v0_to_7(CpuContext& context) {
    events.push_back("handler");
    context.gpr[reg::v0] = 7;
}
void set_v0_to_9(CpuContext& context) { context.gpr[reg::v0] = 9; }

TEST_F(HleTest, HandlerRunsBetweenTheHooks) {
    register_hle("hleTestOrder", set_v0_to_7);
    events.clear();
    std::string traced;
    bool traced_implemented = false;
    install_hooks(
        [&](CpuContext&, uint32_t nid, const char* name, bool implemented) {
            EXPECT_EQ(nid, nid_of("hleTestOrder"));
            traced = name;
            traced_implemented = implemented;
            events.push_back("trace");
        },
        [](CpuContext& context) {
            // Seeing 7 here proves that the post-call hook runs after the handler has stored its
            // result.
            EXPECT_EQ(context.gpr[reg::v0], 7u);
            events.push_back("post");
        });
    CpuContext context;
    call_hle(context, nid_of("hleTestOrder"));
    EXPECT_EQ(events, (std::vector<std::string>{"trace", "handler", "post"}));
    EXPECT_EQ(traced, "hleTestOrder");
    EXPECT_TRUE(traced_implemented);
}

TEST_F(HleTest, RegisteringAgainReplacesTheHandler) {
    register_hle("hleTestReplace", set_v0_to_7);
    register_hle("hleTestReplace", set_v0_to_9);
    CpuContext context;
    call_hle(context, nid_of("hleTestReplace"));
    EXPECT_EQ(context.gpr[reg::v0], 9u);
}

TEST_F(HleTest, DoNothingReturnsZero) {
    register_hle("hleTestNothing", do_nothing);
    CpuContext context;
    // Starts from a value other than 0, so that the check below proves v0 was written.
    context.gpr[reg::v0] = 0x1234;
    call_hle(context, nid_of("hleTestNothing"));
    EXPECT_EQ(context.gpr[reg::v0], 0u);
}

TEST_F(HleTest, UnknownNidIsReportedOnceAndReturnsZero) {
    const uint32_t nid = nid_of("hleTestNeverRegistered");
    // The expected log line shows "?", which holds just for names missing from the well-known
    // list.
    ASSERT_FALSE(known_name(nid));
    int post_calls = 0;
    install_hooks(nullptr, [&](CpuContext&) { ++post_calls; });
    CpuContext context;
    testing::internal::CaptureStderr();
    // Both calls must return 0, but the expected text holds a single line, so the second call has
    // to stay silent. The record of reported ids is process-wide, so no earlier test may have
    // called this one.
    for (int i = 0; i < 2; ++i) {
        context.gpr[reg::v0] = 0xFFFF;
        call_hle(context, nid);
        EXPECT_EQ(context.gpr[reg::v0], 0u);
    }
    char expected[96];
    std::snprintf(expected, sizeof expected,
                  "[hle] not implemented: ? (NID 0x%08X), returning 0\n", nid);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    // The post-call hook also runs when nothing handled the call.
    EXPECT_EQ(post_calls, 2);
}

TEST_F(HleTest, WellKnownButUnregisteredNameIsLoggedByName) {
    const uint32_t nid = nid_of("sceKernelCancelMsgPipe");
    // The opposite precondition: the list knows this name although no handler is registered for it
    // here.
    ASSERT_EQ(known_name(nid), "sceKernelCancelMsgPipe");
    std::string traced;
    install_hooks([&](CpuContext&, uint32_t, const char* name, bool implemented) {
        traced = name;
        EXPECT_FALSE(implemented);
    }, nullptr);
    CpuContext context;
    testing::internal::CaptureStderr();
    call_hle(context, nid);
    char expected[96];
    std::snprintf(expected, sizeof expected,
                  "[hle] not implemented: sceKernelCancelMsgPipe (NID 0x%08X), returning 0\n",
                  nid);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(traced, "sceKernelCancelMsgPipe");
}

TEST_F(HleTest, EntryWithoutHandlerCountsAsNotImplemented) {
    // The table now holds an entry, but call_hle decides by the handler pointer, so a null one
    // takes the fallback path and the registered name is not used.
    register_hle("hleTestNoHandler", nullptr);
    const uint32_t nid = nid_of("hleTestNoHandler");
    bool traced_implemented = true;
    std::string traced;
    install_hooks([&](CpuContext&, uint32_t, const char* name, bool implemented) {
        traced = name;
        traced_implemented = implemented;
    }, nullptr);
    CpuContext context;
    context.gpr[reg::v0] = 5;
    testing::internal::CaptureStderr();
    call_hle(context, nid);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(traced_implemented);
    EXPECT_EQ(traced, "?");  // the log names only what the well-known list knows
    EXPECT_NE(logged.find("[hle] not implemented: ? "), std::string::npos) << logged;
    EXPECT_EQ(context.gpr[reg::v0], 0u);
}

}  // namespace
}  // namespace psp
