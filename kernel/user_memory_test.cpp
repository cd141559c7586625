/*
 * Checks the user memory allocator through the kernel's public calls. The first tests pin exact
 * addresses and sizes for single requests, gaps, the high end, merging, exhaustion and reserved
 * ranges; the last one runs a long random sequence against a simple bitmap. Nearly all of them
 * compare the block handed out or the whole free list, so a change to placement order or rounding
 * shows up as a different address. The literals assume user memory from 0x08800000 up to
 * 0x0A000000 and 256-byte granules.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "kernel/kernel.h"

namespace psp::hle {
namespace {

using Ranges = std::vector<FreeRange>;

// One alloc_block call and what it should give. `size_taken` is the size after rounding up.
// `address` is read only by the table test; take() ignores it and returns the real address for the
// caller to compare.
struct Request {
    uint64_t size;
    bool high;
    std::optional<uint32_t> fixed;
    uint32_t alignment;
    std::optional<uint32_t> address;  // none: nothing fits
    uint32_t size_taken;
};

// GoogleTest builds a new fixture for each test, so each one starts with a kernel whose user
// memory is untouched.
class UserMemoryTest : public ::testing::Test {
  protected:
    // Checks the rounded size on the way, so callers need to compare just the address. A refused
    // request comes back as nullopt.
    std::optional<uint32_t> take(const Request& r) {
        MemBlock* block = kernel_.alloc_block(r.size, r.high, "b", r.fixed, r.alignment);
        if (!block) return std::nullopt;
        EXPECT_EQ(block->size, r.size_taken) << r.size;
        return block->address;
    }
    Kernel kernel_;
};

TEST_F(UserMemoryTest, RequestsInAFreshUserMemory) {
    const Request cases[] = {
        {1, false, {}, 256, 0x08800000, 256},
        {0, false, {}, 256, 0x08800000, 256},
        {0x1000, true, {}, 256, 0x09FFF000, 0x1000},
        {0x100, true, {}, 0x10000, 0x09FF0000, 0x100},
        {0x101, false, {}, 256, 0x08800000, 0x200},
        {0x100, false, 0x09000080, 256, 0x09000000, 0x100},
        {0x100, true, 0x09000000, 256, 0x09000000, 0x100},
        {kUserMemorySize, false, {}, 256, 0x08800000, kUserMemorySize},
        {uint64_t{kUserMemorySize} + 1, false, {}, 256, std::nullopt, 0},
        {0xFFFFFFFF, false, {}, 256, std::nullopt, 0},
        {0x200, false, 0x09FFFF00, 256, std::nullopt, 0},  // passes the end
        {0x100, false, 0x08000000, 256, std::nullopt, 0},  // below user memory
        {0x100, false, 0x0A000000, 256, std::nullopt, 0},  // at its end
        {0x100, false, {}, 0x1001, 0x08800000, 0x100},     // not a power of two: 256
        {0x100, false, {}, 16, 0x08800000, 0x100},         // below 256: 256
    };
    for (const Request& r : cases) {
        // A new kernel for each row keeps the rows independent: the expected addresses hold only
        // while nothing else is allocated.
        Kernel fresh;
        MemBlock* block = fresh.alloc_block(r.size, r.high, "b", r.fixed, r.alignment);
        ASSERT_EQ(block != nullptr, r.address.has_value()) << std::hex << r.size;
        if (!block) {
            // A refused request must leave the free list as it was, one range over all of user
            // memory.
            EXPECT_EQ(fresh.free_list(), (Ranges{{kUserMemoryStart, kUserMemorySize}}));
            continue;
        }
        EXPECT_EQ(block->address, *r.address) << std::hex << r.size;
        EXPECT_EQ(block->size, r.size_taken);
        EXPECT_EQ(block->name, "b");
        EXPECT_EQ(fresh.find<MemBlock>(block->id), block);
    }
}

// After two 256-byte blocks the free range starts at 0x08800200, and alignment 0x1000 moves the
// third block up to 0x08801000. The skipped 0xE00 bytes stay free; the fourth block takes 0x100 of
// them, which leaves 0xD00 at 0x08800300.
TEST_F(UserMemoryTest, LowBlocksFollowEachOtherAndAlignmentLeavesAGapForLaterOnes) {
    EXPECT_EQ(take({1, false, {}, 256, {}, 256}), 0x08800000u);
    EXPECT_EQ(take({1, false, {}, 256, {}, 256}), 0x08800100u);
    EXPECT_EQ(take({0x100, false, {}, 0x1000, {}, 0x100}), 0x08801000u);
    // The gap before the aligned block is the lowest free range now.
    EXPECT_EQ(take({0x100, false, {}, 256, {}, 0x100}), 0x08800200u);
    EXPECT_EQ(kernel_.free_list(), (Ranges{{0x08800300, 0xD00}, {0x08801100, 0x017FEF00}}));
}

TEST_F(UserMemoryTest, HighEndSkipsRangesTooSmallOrTooLowForTheAlignment) {
    // Leave a 0x200 hole at the very top, then ask for more than it holds.
    ASSERT_TRUE(take({0x100, false, 0x09FFFD00, 256, {}, 0x100}));
    // The hole at the top is too small for 0x300 bytes, so the block ends where the fixed one
    // begins: 0x09FFFD00 - 0x300 = 0x09FFFA00. The next request, for 0x200, fills the hole
    // exactly.
    EXPECT_EQ(take({0x300, true, {}, 256, {}, 0x300}), 0x09FFFA00u);
    EXPECT_EQ(take({0x200, true, {}, 256, {}, 0x200}), 0x09FFFE00u);
    // The top range holds 0x100 bytes but no 0x10000 boundary: the next range down serves.
    Kernel k;
    // These two blocks leave only 0x09FFFE00 to 0x09FFFF00 free above 0x09FF0000. In the range
    // below, 0x09FF0000 - 0x100 is 0x09FEFF00, which rounds down to 0x09FE0000.
    ASSERT_NE(k.alloc_block(0xFE00, false, "a", 0x09FF0000, 256), nullptr);
    ASSERT_NE(k.alloc_block(0x100, false, "b", 0x09FFFF00, 256), nullptr);
    MemBlock* aligned = k.alloc_block(0x100, true, "aligned", std::nullopt, 0x10000);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(aligned->address, 0x09FE0000u);
}

TEST_F(UserMemoryTest, FreeingMergesWithBothNeighbours) {
    const auto a = take({0x100, false, {}, 256, {}, 0x100});
    const auto b = take({0x100, false, {}, 256, {}, 0x100});
    const auto c = take({0x100, false, {}, 256, {}, 0x100});
    ASSERT_TRUE(a && b && c);
    kernel_.free_block(*a);
    // `c` borders the large free tail and merges with it at once, while `a` stays alone because
    // `b` is still taken. Freeing `b` then has to join both sides in one call.
    kernel_.free_block(*c);
    EXPECT_EQ(kernel_.free_list(),
              (Ranges{{0x08800000, 0x100}, {0x08800200, kUserMemorySize - 0x200}}));
    kernel_.free_block(*b);
    EXPECT_EQ(kernel_.free_list(), (Ranges{{kUserMemoryStart, kUserMemorySize}}));
    // An address that starts no block changes nothing.
    kernel_.free_block(0x08800000);
    kernel_.free_block(0x08800080);
    EXPECT_EQ(kernel_.free_list(), (Ranges{{kUserMemoryStart, kUserMemorySize}}));
}

TEST_F(UserMemoryTest, ExhaustionAndRecovery) {
    // Taking everything leaves no entry at all in the free list, so the later free has to insert
    // into an empty list with no neighbour to merge with.
    ASSERT_TRUE(take({kUserMemorySize, true, {}, 256, {}, kUserMemorySize}));
    EXPECT_TRUE(kernel_.free_list().empty());
    EXPECT_EQ(take({1, false, {}, 256, {}, 256}), std::nullopt);
    EXPECT_EQ(take({1, true, {}, 256, {}, 256}), std::nullopt);
    EXPECT_EQ(kernel_.max_free_block(), 0u);
    kernel_.free_block(kUserMemoryStart);
    EXPECT_EQ(kernel_.max_free_block(), kUserMemorySize);
}

TEST_F(UserMemoryTest, ReserveRangeTakesExactlyTheRangeOrSaysWhy) {
    // 0x12345 bytes round up to 0x12400, so the image ends at 0x08816400 and the second
    // reservation, at 0x08810000, falls inside it.
    MemBlock* image = kernel_.reserve_range(0x08804000, 0x12345, "BOOT.BIN");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->address, 0x08804000u);
    EXPECT_EQ(image->size, 0x12400u);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kernel_.reserve_range(0x08810000, 0x100, "overlap"), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[kernel] cannot reserve overlap at 0x08810000\n");
}

// Random allocations and frees against a model of 256-byte units: blocks never overlap, the free
// list stays sorted, merged and exactly the complement of the blocks.
TEST_F(UserMemoryTest, FreeListAgreesWithAModelThroughRandomUse) {
    constexpr uint32_t kUnits = kUserMemorySize / 256;
    std::vector<bool> used(kUnits, false);
    // Copies of the records, because free_block destroys the kernel's own object while the model
    // still needs its address and size.
    std::vector<MemBlock> live;
    // The fixed seed makes each run repeat the same sequence, so a reported step number can be
    // reproduced.
    std::mt19937 random(7);
    for (int step = 0; step < 1000; ++step) {
        // About one step in three frees a block, so blocks pile up and the free list breaks into
        // many ranges.
        if (!live.empty() && random() % 3 == 0) {
            const size_t pick = random() % live.size();
            for (uint32_t u = 0; u < live[pick].size / 256; ++u) {
                used[(live[pick].address - kUserMemoryStart) / 256 + u] = false;
            }
            kernel_.free_block(live[pick].address);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(pick));
        } else {
            const uint64_t size = 1 + random() % 0x40000;
            // Shifts of 0 to 5 give alignments from 256 to 8192 bytes, all powers of two, so
            // alloc_block uses them unchanged.
            const uint32_t alignment = 256u << (random() % 6);
            MemBlock* block = kernel_.alloc_block(size, random() % 2, "r", std::nullopt, alignment);
            if (!block) continue;
            ASSERT_EQ(block->address % alignment, 0u);
            for (uint32_t u = 0; u < block->size / 256; ++u) {
                const uint32_t unit = (block->address - kUserMemoryStart) / 256 + u;
                // Each unit is tested before it is marked, so two live blocks sharing even one
                // granule fail here at the step that caused it.
                ASSERT_FALSE(used[unit]) << "overlap at step " << step;
                used[unit] = true;
            }
            live.push_back(*block);
        }
        // Rebuilding the model walks all 98304 units, so the full comparison runs on every eighth
        // step only; a refused allocation skips it too.
        if (step % 8 != 7) continue;
        Ranges model;
        for (uint32_t u = 0; u < kUnits; ++u) {
            if (used[u]) continue;
            const uint32_t address = kUserMemoryStart + u * 256;
            // Adjoining free units grow into one range, so the lists are equal only if the kernel
            // has merged its neighbours as well.
            if (!model.empty() && model.back().address + model.back().size == address) {
                model.back().size += 256;
            } else {
                model.push_back({address, 256});
            }
        }
        ASSERT_EQ(kernel_.free_list(), model) << "step " << step;
    }
}

}  // namespace
}  // namespace psp::hle
