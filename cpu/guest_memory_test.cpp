#include "cpu/guest_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "cpu/cpu_context.h"

namespace psp {
namespace {

class GuestMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(reserve_guest_memory()); }
};

TEST_F(GuestMemoryTest, MirrorsReachTheSameByte) {
    write8(0x08804000, 0x5A);
    for (uint32_t address : {0x08804000u, 0x48804000u, 0x88804000u, 0xC8804000u}) {
        EXPECT_EQ(guest_pointer(address), guest_pointer(0x08804000)) << std::hex << address;
        EXPECT_EQ(read8(address), 0x5A) << std::hex << address;
    }
    write32(0x88804000, 0xDEADBEEF);
    EXPECT_EQ(read32(0x48804000), 0xDEADBEEFu);
}

TEST(GuestMemoryFresh, MemoryStartsZeroed) {
    // Other tests of this program write guest memory, so the check runs in a freshly started copy
    // of the program, where this is the first use of guest memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!reserve_guest_memory()) std::_Exit(2);
            for (uint32_t address : {0x00010000u, 0x00013FFCu, 0x04000000u, 0x041FFFFCu,
                                     0x08000000u, 0x09ABCDE0u, 0x0BFFFFFCu}) {
                if (read32(address) != 0) std::_Exit(1);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(GuestMemoryTest, SecondReserveKeepsBaseAndContents) {
    uint8_t* base = guest_base();
    write32(0x0A000000, 0x01020304);
    ASSERT_TRUE(reserve_guest_memory());
    EXPECT_EQ(guest_base(), base);
    EXPECT_EQ(read32(0x0A000000), 0x01020304u);
}

TEST_F(GuestMemoryTest, LittleEndianAndUnalignedAccesses) {
    write32(0x08100001, 0x11223344);
    EXPECT_EQ(read8(0x08100001), 0x44);
    EXPECT_EQ(read16(0x08100002), 0x2233);
    write_float(0x08100011, 1.5f);
    EXPECT_EQ(read_float(0x08100011), 1.5f);
    EXPECT_EQ(read32(0x08100011), 0x3FC00000u);
}

struct RangeCase {
    uint32_t address;
    uint64_t size;
    bool valid;
};

TEST_F(GuestMemoryTest, RangeValidity) {
    const RangeCase cases[] = {
        {0x00010000, 0x4000, true},       // whole scratchpad
        {0x00010000, 0x4001, false},      // one past it
        {0x0000FFFF, 1, false},           // just below it
        {0x04000000, 0x200000, true},     // whole video memory
        {0x041FFFFF, 2, false},
        {0x08000000, 0x4000000, true},    // whole main memory
        {0x0BFFFFFE, 2, true},
        {0x0BFFFFFE, 4, false},           // crosses the end
        {0x0C000000, 1, false},
        {0x88000000, 0x4000000, true},    // mirrors translate like any access
        {0x041FFFF0, 0x3E00010, false},   // video memory into the gap before main memory
        {0x08000000, 0xFFFFFFFFull, false},
        {0x08000000, 0x100000000ull + 4, false},  // would wrap in 32 bits
        {0x0BFFFFFF, UINT64_MAX, false},
        {0x00000000, 1, false},
        {0x1FFFFFFF, 1, false},
        {0x05000000, 0, true},            // an empty range touches nothing
    };
    for (const RangeCase& c : cases) {
        EXPECT_EQ(guest_range_valid(c.address, c.size), c.valid)
            << std::hex << c.address << " + " << c.size;
    }
}

TEST_F(GuestMemoryTest, CopyToGuestFillsTheRange) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    copy_to_guest(0x8BFFFFFB, bytes, sizeof bytes);  // ends exactly at the top of main memory
    EXPECT_EQ(read8(0x0BFFFFFB), 1);
    EXPECT_EQ(read8(0x0BFFFFFF), 5);
    copy_to_guest(0x05000000, bytes, 0);  // nothing to copy, nothing checked
}

TEST_F(GuestMemoryTest, GuestOffsetOfHostAddresses) {
    EXPECT_EQ(guest_offset_of(guest_pointer(0x48804000)), 0x08804000u);
    EXPECT_EQ(guest_offset_of(guest_base() + 0x1FFFFFFF), 0x1FFFFFFFu);
    // The guard past the end still belongs to guest memory.
    EXPECT_EQ(guest_offset_of(guest_base() + 0x20000003), 0x20000003u);
    int host = 0;
    EXPECT_EQ(guest_offset_of(&host), std::nullopt);
    EXPECT_EQ(guest_offset_of(nullptr), std::nullopt);
}

TEST_F(GuestMemoryTest, ReadGuestString) {
    const char text[] = "disc0:/PSP_GAME";
    copy_to_guest(0x08200000, text, sizeof text);
    EXPECT_EQ(read_guest_string(0x88200000, 1024), "disc0:/PSP_GAME");
    EXPECT_EQ(read_guest_string(0x08200000, 5), "disc0");
    EXPECT_EQ(read_guest_string(0x08200000, 0), "");
    // A text that ends at the region's last byte.
    const char tail[] = {'a', 'b', 0};
    copy_to_guest(0x00013FFD, tail, sizeof tail);
    EXPECT_EQ(read_guest_string(0x00013FFD, 31), "ab");
    // The limit is reached exactly at the region's end.
    const char full[] = {'x', 'y', 'z'};
    copy_to_guest(0x00013FFD, full, sizeof full);
    EXPECT_EQ(read_guest_string(0x00013FFD, 3), "xyz");
}

// Without the crash handler an explicit check still writes the fault line and aborts.
using GuestMemoryDeathTest = GuestMemoryTest;

TEST_F(GuestMemoryDeathTest, CopyOutsideIsTheGuestFault) {
    CpuContext context;
    context.pc = 0x08804010;
    context.gpr[reg::ra] = 0x08804100;
    context.gpr[reg::sp] = 0x09FFFF00;
    const uint8_t bytes[8] = {};
    EXPECT_DEATH(
        {
            set_active_context(&context);
            copy_to_guest(0x0BFFFFFC, bytes, sizeof bytes);
        },
        "^\\[trap\\] pc=0x08804010: invalid guest address 0x0C000000 "
        "\\(ra=0x08804100 sp=0x09FFFF00\\)\n");
    EXPECT_DEATH(copy_to_guest(0x05000000, bytes, 1),
                 "^\\[trap\\] pc=0x00000000: invalid guest address 0x05000000 "
                 "\\(ra=0x00000000 sp=0x00000000\\)\n");
}

TEST_F(GuestMemoryDeathTest, RangeCheckFaultsAtTheFirstAddressOutside) {
    // Whole ranges, empty ones anywhere and ranges ending exactly at a region's end pass.
    check_guest_range(0x08000000, 0x4000000);
    check_guest_range(0x48000000, 16);
    check_guest_range(0xFFFFFFF0, 0);
    check_guest_range(0x00013FFC, 4);
    struct Case {
        uint32_t address;
        uint64_t size;
        const char* fault;
    };
    const Case cases[] = {
        {0x00013FFC, 5, "invalid guest address 0x00014000 "},
        {0x0BFFFFFF, uint64_t{1} << 40, "invalid guest address 0x0C000000 "},
        // The address as given, mirror bits and all.
        {0x441FFFFE, 4, "invalid guest address 0x44200000 "},
        {0x00000000, 1, "invalid guest address 0x00000000 "},
        {0xFFFFFFFF, 2, "invalid guest address 0xFFFFFFFF "},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(check_guest_range(c.address, c.size), c.fault) << std::hex << c.address;
    }
}

TEST_F(GuestMemoryDeathTest, StringRunningOffItsRegionIsTheGuestFault) {
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    copy_to_guest(0x041FFFFC, unterminated, sizeof unterminated);
    EXPECT_DEATH(read_guest_string(0x041FFFFC, 1024), "invalid guest address 0x04200000 ");
    EXPECT_DEATH(read_guest_string(0x00000010, 31), "invalid guest address 0x00000010 ");
}

}  // namespace
}  // namespace psp
