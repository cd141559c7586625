// The memory-block functions over the user-memory free list.

#include "cpu/guest_memory.h"
#include "kernel/errors.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"

namespace psp::hle {
namespace {

// The order of the values matters: anything above kHighAligned is refused, and the types from
// kLowAligned up carry an alignment.
enum AllocType : uint32_t { kLow = 0, kHigh = 1, kFixed = 2, kLowAligned = 3, kHighAligned = 4 };

void sceKernelAllocPartitionMemory(CpuContext& c) {
    if (arg(c, 1) == 0) return result(c, kErrorNoName);
    const uint32_t type = arg(c, 2);
    const uint32_t size = arg(c, 3);
    // Its meaning depends on the type: the wanted address for kFixed, the alignment for the two
    // aligned types, and ignored for kLow and kHigh.
    const uint32_t address = arg(c, 4);
    if (type > kHighAligned) return result(c, kErrorIllegalArgument);
    // Any request that cannot be met, however large, gets the Part's one code.
    if (size > kUserMemorySize) return result(c, kErrorNoFreeRange);
    std::string name = read_guest_string(arg(c, 1), kObjectNameLimit);

    const bool high = type == kHigh || type == kHighAligned;
    const std::optional<uint32_t> fixed = type == kFixed ? std::optional(address) : std::nullopt;
    // For example, type 4 with 0x1000 asks for a block from the high end aligned to 0x1000, while
    // type 1 falls back to the block granularity.
    const uint32_t alignment = type >= kLowAligned ? address : kBlockGranularity;
    MemBlock* block = kernel().alloc_block(size, high, std::move(name), fixed, alignment);
    result(c, block ? block->id : kErrorNoFreeRange);
}

void sceKernelFreePartitionMemory(CpuContext& c) {
    Kernel& k = kernel();
    const MemBlock* block = k.find<MemBlock>(arg(c, 0));
    if (!block) return result(c, kErrorUnknownId);
    // Blocks are freed by address, so the id is first turned into one; the block pointer must not
    // be used after this.
    k.free_block(block->address);
    result(c, 0);
}

void sceKernelGetBlockHeadAddr(CpuContext& c) {
    const MemBlock* block = kernel().find<MemBlock>(arg(c, 0));
    // The address and the error code share the one result register.
    result(c, block ? block->address : kErrorUnknownId);
}

constexpr HleFunction kMemoryFunctions[] = {
    {"sceKernelAllocPartitionMemory", sceKernelAllocPartitionMemory},
    {"sceKernelFreePartitionMemory", sceKernelFreePartitionMemory},
    {"sceKernelGetBlockHeadAddr", sceKernelGetBlockHeadAddr},
};

}  // namespace

void register_memory_functions() {
    register_table(kMemoryFunctions);
}

}  // namespace psp::hle
