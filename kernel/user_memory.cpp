/*
 * Hands out and takes back guest user memory in whole granules. The free list holds the unused
 * ranges, sorted by address with neighbours merged, and each block in use is a MemBlock object of
 * the kernel. alloc_block asks place_in about each free range in turn and cuts the block out of
 * the first that fits; free_block puts the range back and joins it to its neighbours. Code that
 * changes the list has to keep it sorted and merged, because both the search order and
 * max_free_block rest on that.
 */
#include <cinttypes>
#include <cstdio>

#include "kernel/kernel.h"

namespace psp::hle {
namespace {

// A power of two shares no bit with the number below it: 0x100 & 0xFF is 0, but 0x1001 & 0x1000 is
// not. Zero would pass that test and is excluded first.
bool is_power_of_two(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// Where a block of `size` bytes would start inside the free range, or none.
std::optional<uint64_t> place_in(const FreeRange& range, uint64_t size, bool high,
                                 std::optional<uint32_t> fixed, uint64_t alignment) {
    const uint64_t start = range.address;
    const uint64_t end = start + range.size;
    uint64_t at = 0;
    if (fixed) {
        // A fixed address overrides both direction and alignment and is rounded down to a granule:
        // with 256-byte granules 0x09000080 becomes 0x09000000.
        at = *fixed / kBlockGranularity * kBlockGranularity;
    } else if (!high) {
        at = (start + alignment - 1) / alignment * alignment;
    } else {
        // Without this check the unsigned `end - size` could wrap for a large size.
        if (range.size < size) return std::nullopt;
        // Rounding down can leave the range: a free range 0x09FFFE00 to 0x09FFFF00 with alignment
        // 0x10000 gives 0x09FF0000, below its start, so it is refused.
        at = (end - size) / alignment * alignment;
        if (at < start) return std::nullopt;
        return at;
    }
    if (at < start || at + size > end) return std::nullopt;
    return at;
}

}  // namespace

MemBlock* Kernel::alloc_block(uint64_t size, bool from_high_end, std::string name,
                              std::optional<uint32_t> fixed_address, uint32_t alignment) {
    if (alignment < kBlockGranularity || !is_power_of_two(alignment)) alignment = kBlockGranularity;
    // Checked before rounding, so the round-up cannot overflow and the size fits the 32-bit fields
    // later.
    if (size > kUserMemorySize) return nullptr;
    size = size == 0 ? kBlockGranularity
                     : (size + kBlockGranularity - 1) / kBlockGranularity * kBlockGranularity;
    if (free_list_.empty()) return nullptr;

    const size_t count = free_list_.size();
    for (size_t step = 0; step < count; ++step) {
        const size_t index = from_high_end ? count - 1 - step : step;
        // A copy, because the entry itself is erased below while its bounds are still needed.
        const FreeRange range = free_list_[index];
        const std::optional<uint64_t> at =
            place_in(range, size, from_high_end, fixed_address, alignment);
        if (!at) continue;

        // What remains of the range is at most one piece before the block and one after it. Both
        // go back at the erased position in address order, which keeps the list sorted without a
        // new sort.
        std::vector<FreeRange> pieces;
        if (*at > range.address) {
            pieces.push_back({range.address, static_cast<uint32_t>(*at - range.address)});
        }
        const uint64_t after = *at + size;
        const uint64_t range_end = uint64_t{range.address} + range.size;
        if (after < range_end) {
            pieces.push_back(
                {static_cast<uint32_t>(after), static_cast<uint32_t>(range_end - after)});
        }
        const auto position =
            free_list_.erase(free_list_.begin() + static_cast<std::ptrdiff_t>(index));
        free_list_.insert(position, pieces.begin(), pieces.end());

        auto block = std::make_unique<MemBlock>();
        block->name = std::move(name);
        block->address = static_cast<uint32_t>(*at);
        block->size = static_cast<uint32_t>(size);
        return &add_object(std::move(block));
    }
    return nullptr;
}

void Kernel::free_block(uint32_t address) {
    MemBlock* block = nullptr;
    for (const auto& [id, object] : objects_) {
        if (MemBlock* candidate = find<MemBlock>(id); candidate && candidate->address == address) {
            block = candidate;
            break;
        }
    }
    if (!block) return;
    // Copied out first, since erasing the object destroys the block. An address inside a block
    // matches nothing and has already returned.
    const FreeRange freed{block->address, block->size};
    objects_.erase(block->id);

    auto position = std::lower_bound(
        free_list_.begin(), free_list_.end(), freed,
        [](const FreeRange& a, const FreeRange& b) { return a.address < b.address; });
    position = free_list_.insert(position, freed);
    // The following range is merged first: erasing it leaves `position` valid for the merge with
    // the previous one.
    const auto next = position + 1;
    if (next != free_list_.end() && uint64_t{position->address} + position->size == next->address) {
        position->size += next->size;
        free_list_.erase(next);
    }
    if (position != free_list_.begin()) {
        const auto previous = position - 1;
        if (uint64_t{previous->address} + previous->size == position->address) {
            previous->size += position->size;
            free_list_.erase(position);
        }
    }
}

MemBlock* Kernel::reserve_range(uint32_t address, uint64_t size, std::string name) {
    // The name is moved into the allocation, so the message needs its own copy.
    const std::string shown = name;
    MemBlock* block = alloc_block(size, false, std::move(name), address, kBlockGranularity);
    if (!block) {
        std::fprintf(stderr, "[kernel] cannot reserve %s at 0x%08" PRIX32 "\n", shown.c_str(),
                     address);
    }
    return block;
}

// The largest single range, not the total: a request can fail while more bytes than it needs are
// free in pieces.
uint32_t Kernel::max_free_block() const {
    uint32_t largest = 0;
    for (const FreeRange& range : free_list_) largest = std::max(largest, range.size);
    return largest;
}

}  // namespace psp::hle
