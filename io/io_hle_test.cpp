/*
 * Drives the file and drive calls as a game would: arguments go into guest registers, the call
 * passes through the gate by its NID, and the answer is read from v0, v1 and guest memory. The
 * fixture's call() makes that trip, v0() shortens it to the result, and open_stick_file() supplies
 * a handle to work on. Guest memory must be reserved and the functions registered first, which
 * SetUp sees to. Calls that are expected to end the process run in a child process.
 */
#include "io/io_hle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "disc/disc_image.h"
#include "disc/iso_test_image.h"
#include "kernel/kernel.h"
#include "loader/nid.h"
#include "platform/program_dir.h"

namespace psp::hle {
namespace {

namespace fs = std::filesystem;

// The areas are spaced so that they do not overlap: 2048 bytes for each path, twice the handlers'
// path limit, and 4096 for output.
constexpr uint32_t kPath = 0x08A00000;
constexpr uint32_t kPath2 = 0x08A00800;
constexpr uint32_t kOut = 0x08A01000;
constexpr uint32_t kIn = 0x08A02000;

// A string_view carries no terminator, so the zero byte that ends the guest string is written
// separately.
void put_text(uint32_t address, std::string_view text) {
    copy_to_guest(address, text.data(), text.size());
    write8(address + static_cast<uint32_t>(text.size()), 0);
}

// The table is process-wide, so each test opens its own files and gets a fresh memory stick.
class IoCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        register_io();
        set_memstick_root(temp_.path() / "memstick");
    }
    // The hooks belong to the whole process, and the one set by EveryFunctionIsRegistered refers
    // to a local variable of that test.
    void TearDown() override { install_hooks(nullptr, nullptr); }

    // Calls `name` with a0, a1, ... as given.
    CpuContext& call(const char* name, std::vector<uint32_t> args) {
        static constexpr int kRegisters[] = {reg::a0, reg::a1, reg::a2, reg::a3, reg::t0, reg::t1};
        // Starts from an empty context so that no register survives from the last call. The marker
        // in v1 shows whether a call really sets the upper half of its result.
        context_ = CpuContext{};
        context_.gpr[reg::v1] = 0xDEAD;
        for (size_t i = 0; i < args.size(); ++i) context_.gpr[kRegisters[i]] = args[i];
        call_hle(context_, nid_of(name));
        // This refers to the fixture's single context, so the next call overwrites what the caller
        // sees through it.
        return context_;
    }
    uint32_t v0(const char* name, std::vector<uint32_t> args) {
        return call(name, std::move(args)).gpr[reg::v0];
    }
    // Returns the raw v0: a handle, or an error code with its top bit set. The path is left in
    // kPath, replacing whatever was there.
    uint32_t open_stick_file(std::string_view path) {
        put_text(kPath, path);
        return v0("sceIoOpen", {kPath, kOpenWrite | kOpenCreate, 0777});
    }

    test::TempDir temp_;
    CpuContext context_;
};

TEST_F(IoCalls, EveryFunctionIsRegistered) {
    const char* names[] = {
        "sceIoOpen", "sceIoOpenAsync", "sceIoClose", "sceIoDclose", "sceIoCloseAsync", "sceIoRead",
        "sceIoReadAsync", "sceIoWrite", "sceIoLseek", "sceIoLseekAsync", "sceIoPollAsync",
        "sceIoWaitAsync", "sceIoWaitAsyncCB", "sceIoDopen", "sceIoDread", "sceIoMkdir",
        "sceIoRename", "sceIoDevctl", "sceIoChstat", "sceUmdGetDriveStat", "sceUmdCheckMedium",
        "sceUmdActivate", "sceUmdDeactivate", "sceUmdWaitDriveStat", "sceUmdWaitDriveStatWithTimer",
        "sceUmdWaitDriveStatCB", "sceUmdCancelWaitDriveStat", "sceUmdGetErrorStat",
        "sceUmdRegisterUMDCallBack", "sceUmdUnRegisterUMDCallBack", "sceUmdReplacePermit",
        "sceUmdReplaceProhibit", "sceUmdGetDiscInfo"};
    // 19 sceIo names and 14 sceUmd names, the sizes of the two registered tables.
    static_assert(std::size(names) == 33);
    for (const char* name : names) {
        // Starts false, so a name for which the gate does not run the hook fails too.
        bool implemented = false;
        install_hooks([&](CpuContext&, uint32_t, const char*, bool i) { implemented = i; }, nullptr);
        // Harmless arguments: an empty path is no file, and its address is no open handle.
        put_text(kPath, "");
        // kPath in a1 also serves as the rename's second, empty path, and as a device request that
        // is unknown and therefore just logged.
        call(name, {kPath, kPath, 0, 0, 0, 0});
        EXPECT_TRUE(implemented) << name;
    }
}

TEST_F(IoCalls, UmdDriveIsAlwaysReady) {
    EXPECT_EQ(v0("sceUmdGetDriveStat", {}), 0x32u);
    EXPECT_EQ(v0("sceUmdCheckMedium", {}), 1u);
    for (const char* name : {"sceUmdActivate", "sceUmdWaitDriveStat", "sceUmdWaitDriveStatCB",
                             "sceUmdWaitDriveStatWithTimer", "sceUmdGetDiscInfo", "sceIoChstat"}) {
        EXPECT_EQ(v0(name, {1, kPath, 0x20}), 0u) << name;
    }
}

// A plain TEST, because the fixture's SetUp would set a root and hide the default.
TEST(IoDefaults, MemstickIsBesideTheProgramUntilSet) {
    // The table is made on first use, so the check runs in a fresh copy of the test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code, 0 when the paths agree. std::_Exit ends it at once,
    // without exit handlers or static destructors.
    EXPECT_EXIT(std::_Exit(memstick_root() == program_dir() / "memstick" ? 0 : 1),
                testing::ExitedWithCode(0), "");
}

TEST_F(IoCalls, MemstickRootFollowsTheStartUp) {
    // Setting the root only records the path; this folder need not exist on the host.
    set_memstick_root("/somewhere/memstick");
    EXPECT_EQ(memstick_root(), fs::path("/somewhere/memstick"));
    set_memstick_root(temp_.path() / "memstick");
    const uint32_t handle = open_stick_file("ms0:/PSP/x.bin");
    // Errors have the top bit set, so anything below 0x80000000 is a handle.
    ASSERT_LT(handle, 0x80000000u);
    // Nothing made the PSP folder beforehand, so opening the file for creation must also create
    // the folders above it.
    EXPECT_TRUE(fs::is_regular_file(temp_.path() / "memstick/PSP/x.bin"));
}

TEST_F(IoCalls, SeekTakesAndGivesSixtyFourBits) {
    const uint32_t handle = open_stick_file("ms0:/seek.bin");
    // Offset 0x1_0000_0010 in a2:a3, whence 0 in t0.
    CpuContext& c = call("sceIoLseek", {handle, 0, 0x10, 0x1, 0});
    EXPECT_EQ(c.gpr[reg::v0], 0x10u);
    EXPECT_EQ(c.gpr[reg::v1], 0x1u);
    // -6 from there, from the current position.
    c = call("sceIoLseek", {handle, 0, 0xFFFFFFFA, 0xFFFFFFFF, 1});
    // 0x1_0000_0010 - 6 = 0x1_0000_000A, so the low word shrinks and the high word stays 1.
    EXPECT_EQ(c.gpr[reg::v0], 0xAu);
    EXPECT_EQ(c.gpr[reg::v1], 0x1u);
    // No such handle is open. The error must fill both registers, replacing the marker in v1 with
    // the sign.
    c = call("sceIoLseek", {0x7777, 0, 0, 0, 0});
    EXPECT_EQ(c.gpr[reg::v0], 0x80020323u);
    EXPECT_EQ(c.gpr[reg::v1], 0xFFFFFFFFu);

    EXPECT_EQ(v0("sceIoLseekAsync", {handle, 0, 0x20, 0x2, 0}), 0u);
    // The filler makes a result word that was not written stand out from a real one.
    std::memset(guest_pointer(kOut), 0xAA, 8);
    EXPECT_EQ(v0("sceIoWaitAsync", {handle, kOut}), 0u);
    // v0 only said that the seek was collected; the position, 0x2_0000_0020, arrives in memory,
    // low word first.
    EXPECT_EQ(read32(kOut), 0x20u);
    EXPECT_EQ(read32(kOut + 4), 0x2u);
    EXPECT_EQ(v0("sceIoLseekAsync", {0x7777, 0, 0, 0, 0}), 0x80020323u);
}

TEST_F(IoCalls, CollectingCallsNeverWait) {
    const uint32_t handle = open_stick_file("ms0:/async.bin");
    put_text(kIn, "12345678");
    EXPECT_EQ(v0("sceIoWrite", {handle, kIn, 8}), 8u);
    // The three names must behave alike, so each goes through the full round: nothing to collect,
    // a read, one successful collect, nothing again, and a bad handle.
    for (const char* collect : {"sceIoPollAsync", "sceIoWaitAsync", "sceIoWaitAsyncCB"}) {
        EXPECT_EQ(v0(collect, {handle, kOut}), 0x80020329u) << collect;
        // Back to the start, as the write left the position at 8 and each round's read leaves it
        // at 3.
        v0("sceIoLseek", {handle, 0, 0, 0, 0});
        // The data goes 16 bytes further on, clear of the 8-byte result stored at kOut.
        EXPECT_EQ(v0("sceIoReadAsync", {handle, kOut + 16, 3}), 0u);
        std::memset(guest_pointer(kOut), 0xAA, 8);
        EXPECT_EQ(v0(collect, {handle, kOut}), 0u) << collect;
        EXPECT_EQ(read32(kOut), 3u) << collect;
        EXPECT_EQ(read32(kOut + 4), 0u) << collect;
        EXPECT_EQ(v0(collect, {handle, kOut}), 0x80020329u) << collect;
        EXPECT_EQ(v0(collect, {0x7777, kOut}), 0x80020323u) << collect;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(guest_pointer(kOut + 16)), 3), "123");
    // A null pointer takes no result.
    v0("sceIoReadAsync", {handle, kOut, 1});
    // The result is used up even though it is stored nowhere, so the next poll finds nothing.
    EXPECT_EQ(v0("sceIoPollAsync", {handle, 0}), 0u);
    EXPECT_EQ(v0("sceIoPollAsync", {handle, 0}), 0x80020329u);
    EXPECT_EQ(v0("sceIoCloseAsync", {handle}), 0u);
    // The close is pending but not yet collected. The position is 4 of 8 by now, so there is still
    // a byte to read.
    EXPECT_EQ(v0("sceIoRead", {handle, kOut, 1}), 1u);
    EXPECT_EQ(v0("sceIoWaitAsync", {handle, kOut}), 0u);
    // Collecting the close released the handle, so reading and closing now fail alike.
    EXPECT_EQ(v0("sceIoRead", {handle, kOut, 1}), 0x80020323u);
    EXPECT_EQ(v0("sceIoCloseAsync", {handle}), 0x80020323u);
}

TEST_F(IoCalls, ReadAsyncOfAListingStoresItsError) {
    put_text(kPath, "ms0:/");
    const uint32_t listing = v0("sceIoDopen", {kPath});
    ASSERT_LT(listing, 0x80000000u);
    // The request is accepted although a listing cannot be read as a file. The failure becomes the
    // operation's result and shows up only in memory, sign-extended to 64 bits.
    EXPECT_EQ(v0("sceIoReadAsync", {listing, kOut, 4}), 0u);
    EXPECT_EQ(v0("sceIoWaitAsync", {listing, kOut}), 0u);
    EXPECT_EQ(read32(kOut), 0x80020323u);
    EXPECT_EQ(read32(kOut + 4), 0xFFFFFFFFu);
    EXPECT_EQ(v0("sceIoDclose", {listing}), 0u);
    // The first close gave the handle up, so the second one finds nothing.
    EXPECT_EQ(v0("sceIoDclose", {listing}), 0x80020323u);
}

TEST_F(IoCalls, DirectoriesMkdirAndRenameThroughTheGate) {
    put_text(kPath, "ms0:/PSP/SAVEDATA/SLOT");
    EXPECT_EQ(v0("sceIoMkdir", {kPath, 0777}), 0u);
    // Making a folder that already exists succeeds.
    EXPECT_EQ(v0("sceIoMkdir", {kPath, 0777}), 0u);
    put_text(kPath2, "ms0:/PSP/SAVEDATA/SLOT2");
    EXPECT_EQ(v0("sceIoRename", {kPath, kPath2}), 0u);
    // The first rename moved SLOT away, so the same request no longer finds its source.
    EXPECT_EQ(v0("sceIoRename", {kPath, kPath2}), 0x80010002u);
    // Lower case on purpose: the lookup must find PSP/SAVEDATA all the same.
    put_text(kPath, "ms0:/psp/savedata");
    const uint32_t listing = v0("sceIoDopen", {kPath});
    std::vector<std::string> names;
    // 1 means an entry was stored, anything else ends the loop. Each entry overwrites the last one
    // at kOut, so the name is copied out at once.
    while (v0("sceIoDread", {listing, kOut}) == 1u) {
        names.emplace_back(reinterpret_cast<const char*>(guest_pointer(kOut + kDirentNameOffset)));
    }
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "SLOT2"}));
    EXPECT_EQ(v0("sceIoDread", {0x7777, kOut}), 0x80020323u);
    put_text(kPath, "disc0:/PSP");
    EXPECT_EQ(v0("sceIoMkdir", {kPath, 0777}), 0x80010002u);
}

TEST_F(IoCalls, DiscAndVerboseLogComeFromTheKernel) {
    test::IsoWriter w;
    w.put_bytes(30 * uint64_t{kSectorSize}, test::pattern(100, 3));
    w.set_root(test::kFirstFreeSector,
               w.put_directory(test::kFirstFreeSector, test::kFirstFreeSector,
                               {test::Record{"A.BIN;1", 30, 100, false, 0}}));
    test::write_file(temp_.path() / "disc.iso", w.bytes());
    // Declared outside the kernel's block, so the image outlives the kernel that points to it.
    DiscImage disc;
    std::string error;
    ASSERT_TRUE(disc.open(temp_.path() / "disc.iso", error)) << error;

    put_text(kPath, "disc0:/A.BIN");
    EXPECT_EQ(v0("sceIoOpen", {kPath, 1, 0}), 0x80010002u) << "no kernel, no disc";
    {
        // The calls see the disc only while this kernel exists; the closing brace takes it away
        // again.
        Kernel kernel;
        kernel.disc = &disc;
        EXPECT_EQ(v0("sceUmdCheckMedium", {}), 1u);
        // The capture spans both opens, but verbose logging is switched on between them. Comparing
        // the whole output with one line therefore also proves the first open silent.
        testing::internal::CaptureStdout();
        const uint32_t quiet = v0("sceIoOpen", {kPath, 1, 0});
        kernel.verbose_file_log = true;
        const uint32_t logged = v0("sceIoOpenAsync", {kPath, 1, 0});
        char expected[64];
        std::snprintf(expected, sizeof expected, "[io] open async disc0:/A.BIN -> 0x%08X\n", logged);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
        ASSERT_LT(quiet, 0x80000000u);
        // The file has 100 bytes, so asking for 200 gives a short read and no error.
        EXPECT_EQ(v0("sceIoRead", {quiet, kOut, 200}), 100u);
        EXPECT_EQ(std::vector<uint8_t>(guest_pointer(kOut), guest_pointer(kOut) + 100),
                  test::pattern(100, 3));
        EXPECT_EQ(v0("sceIoWaitAsync", {logged, kOut}), 0u);
        // The collected result of an async open is the handle itself.
        EXPECT_EQ(read32(kOut), logged);
    }
    // The same path that opened a moment ago fails, because the table drops its disc on the next
    // call.
    EXPECT_EQ(v0("sceIoOpen", {kPath, 1, 0}), 0x80010002u) << "the kernel is gone";
}

TEST_F(IoCalls, DeviceControl) {
    struct Case {
        uint32_t command;
        uint32_t out_length;
        uint32_t stored;  // 0xAAAAAAAA: nothing stored
    };
    const Case cases[] = {
        {0x02025801, 4, 4}, {0x02025801, 3, 0xAAAAAAAA}, {0x02025806, 4, 1},
        {0x02425823, 8, 1}, {0x02425823, 0, 0xAAAAAAAA}, {0x02015804, 4, 0xAAAAAAAA},
        {0x02015805, 4, 0xAAAAAAAA}, {0x02415821, 4, 0xAAAAAAAA}, {0x02415822, 4, 0xAAAAAAAA},
    };
    put_text(kPath, "mscmhc0:");
    for (const Case& c : cases) {
        // Refilled for each case, so a request that stores nothing leaves 0xAAAAAAAA. A room of 3
        // bytes is one short of a word and must count as none.
        std::memset(guest_pointer(kOut), 0xAA, 4);
        EXPECT_EQ(v0("sceIoDevctl", {kPath, c.command, 0, 0, kOut, c.out_length}), 0u);
        EXPECT_EQ(read32(kOut), c.stored) << std::hex << c.command;
        // Without an out address nothing is stored either.
        EXPECT_EQ(v0("sceIoDevctl", {kPath, c.command, 0, 0, 0, c.out_length}), 0u);
    }

    // The free-space query writes through the pointer found at the in address.
    write32(kIn, kOut);
    // 24 bytes are filled but the answer takes 20, so the sixth word must keep its filler.
    std::memset(guest_pointer(kOut), 0xAA, 24);
    EXPECT_EQ(v0("sceIoDevctl", {kPath, 0x02425818, kIn, 4, 0, 0}), 0u);
    const uint32_t expected[] = {0x10000, 0x10000, 0x10000, 512, 64, 0xAAAAAAAA};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(read32(kOut + 4 * i), expected[i]) << i;
    // With no input address there is no pointer to follow, and the request still succeeds.
    EXPECT_EQ(v0("sceIoDevctl", {kPath, 0x02425818, 0, 4, 0, 0}), 0u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(v0("sceIoDevctl", {kPath, 0x01234567, 0, 0, kOut, 4}), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[io] devctl mscmhc0: cmd 0x01234567 (ignored)\n");
}

TEST_F(IoCalls, BadPointersAreTheFatalGuestFault) {
    // In this style the child runs the test again from its start, so the handle and the pending
    // read below exist there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint32_t handle = open_stick_file("ms0:/p.bin");
    // A read of 0 bytes still leaves a result to collect. Without one the wait would return
    // 0x80020329 and not touch the pointer.
    v0("sceIoReadAsync", {handle, kOut, 0});
    // The low word would fit in the last four bytes, but the high word falls at 0x0C000000, the
    // address the message must name.
    EXPECT_DEATH(call("sceIoWaitAsync", {handle, 0x0BFFFFFC}), "invalid guest address 0x0C000000");
    EXPECT_DEATH(call("sceIoOpen", {0, 0, 0}), "invalid guest address 0x00000000");
    EXPECT_DEATH(call("sceIoDevctl", {kPath, 0x02025801, 0, 0, 0x0C000000, 4}),
                 "invalid guest address 0x0C000000");
    // 20 bytes from here need 0x0BFFFFF0 to 0x0C000003: four words fit and the fifth starts at the
    // first invalid address.
    write32(kIn, 0x0BFFFFF0);
    EXPECT_DEATH(call("sceIoDevctl", {kPath, 0x02425818, kIn, 4, 0, 0}),
                 "invalid guest address 0x0C000000");
}

}  // namespace
}  // namespace psp::hle
