/*
 * Checks the path functions against tables of inputs and expected results, with one loop per
 * table. The rows lean towards the edges: missing devices, numbers at the 32-bit limit, doubled
 * separators and names that merely resemble special ones. A failed check prints the path, which
 * identifies the row.
 */
#include "io/device_path.h"

#include <gtest/gtest.h>

namespace psp::hle {
namespace {

struct SplitCase {
    const char* guest;
    const char* device;
    const char* path;
};

// The case of the device name is ignored while the path keeps its own, and a later colon, as in
// "ms0:/a/C:/b", stays in the path.
TEST(DevicePath, SplitsAtTheFirstColon) {
    const SplitCase cases[] = {
        {"UMD0:/PSP_GAME/SYSDIR/BOOT.BIN", "disc0", "/PSP_GAME/SYSDIR/BOOT.BIN"},
        {"umd1:/x", "disc0", "/x"},
        {"Umd:/x", "disc0", "/x"},
        {"ISOFS:/x", "disc0", "/x"},
        {"disc0:/x", "disc0", "/x"},
        {"disc0:x", "disc0", "/x"},
        {"disc0:", "disc0", "/"},
        {"MS0:/PSP/SAVEDATA", "ms0", "/PSP/SAVEDATA"},
        {"fatms0:data", "fatms0", "/data"},
        {"host0:/x", "host0", "/x"},
        {"ms0:/a/C:/b", "ms0", "/a/C:/b"},
        {":/x", "", "/x"},
        // Without a device the path is the disc's and stays exactly as written.
        {"PSP_GAME/ICON0.PNG", "disc0", "PSP_GAME/ICON0.PNG"},
        {"", "disc0", ""},
    };
    for (const SplitCase& c : cases) {
        const DevicePath split = split_device_path(c.guest);
        EXPECT_EQ(split.device, c.device) << c.guest;
        EXPECT_EQ(split.path, c.path) << c.guest;
    }
}

// 0xffffffff is the largest value that fits and 0x100000000 the smallest that does not. Nine
// digits still match when leading zeros keep the value small: 0x00000000a is 10.
TEST(DevicePath, SectorPaths) {
    struct Case {
        const char* path;
        bool matches;
        uint32_t sector;
        uint32_t size;
    };
    const Case cases[] = {
        {"/sce_lbn0x10_size0x800", true, 0x10, 0x800},
        {"/sce_lbn0x0_size0x0", true, 0, 0},
        {"/sce_lbn0xffffffff_size0xffffffff", true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"/sce_lbn0x00000000a_size0x1", true, 0xA, 1},
        {"/sce_lbn0x10_size0x800/extra", true, 0x10, 0x800},
        {"/sce_lbn0x100000000_size0x1", false, 0, 0},
        {"/sce_lbn0x1_size0x100000000", false, 0, 0},
        {"/sce_lbn0x_size0x800", false, 0, 0},
        {"/sce_lbn0x10_size0x", false, 0, 0},
        {"/sce_lbn16_size2048", false, 0, 0},
        {"/sce_lbn0x10size0x800", false, 0, 0},
        {"sce_lbn0x10_size0x800", false, 0, 0},
        {"/sce_lbn0xg_size0x1", false, 0, 0},
    };
    for (const Case& c : cases) {
        const std::optional<SectorRange> range = parse_sector_path(c.path);
        ASSERT_EQ(range.has_value(), c.matches) << c.path;
        // A wrong match has already ended the test above; a row that rightly fails to match has no
        // range to compare.
        if (!range) continue;
        EXPECT_EQ(range->first_sector, c.sector) << c.path;
        EXPECT_EQ(range->size, c.size) << c.path;
    }
}

// ".." is dropped, not resolved, so "/a/../b" keeps its "a". Only whole names count: "..." and
// "b.." stay.
TEST(DevicePath, MemstickComponentsNeverClimbOut) {
    using V = std::vector<std::string>;
    struct Case {
        const char* path;
        V components;
    };
    const Case cases[] = {
        {"/PSP/SAVEDATA/GAME0/DATA.BIN", {"PSP", "SAVEDATA", "GAME0", "DATA.BIN"}},
        {"/../../x.txt", {"x.txt"}},
        {"/a/C:/b", {"a", "b"}},
        {"\\a\\b", {"a", "b"}},
        {"/a\\b/c", {"a", "b", "c"}},
        {"//a///b//", {"a", "b"}},
        {"/./a/./", {"a"}},
        {"/a/../b", {"a", "b"}},
        {"/...", {"..."}},
        {"/..a/b..", {"..a", "b.."}},
        {"C:\\Windows\\system.ini", {"Windows", "system.ini"}},
        {"\\\\server\\share\\f", {"server", "share", "f"}},
        {"/1:/ab:/a:b", {"1:", "ab:", "a:b"}},
        {"/", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(memstick_components(c.path), c.components) << c.path;
}

}  // namespace
}  // namespace psp::hle
