// sceKernel*Fpl: fixed-size pools.

#include "kernel/fpl.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "kernel/errors.h"
#include "kernel/guest_access.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"
#include "kernel/waiters.h"

namespace psp::hle {
namespace {

Fpl* find_pool(uint32_t id) { return kernel().find<Fpl>(id); }

uint32_t block_address(const Fpl& pool, size_t index) {
    return pool.base + static_cast<uint32_t>(index) * pool.block_size;
}

// The block that starts exactly at the address, if any.
std::optional<size_t> block_index(const Fpl& pool, uint32_t address) {
    if (address < pool.base) return std::nullopt;
    const uint64_t offset = address - pool.base;
    if (offset % pool.block_size != 0 || offset / pool.block_size >= pool.block_count) {
        return std::nullopt;
    }
    return static_cast<size_t>(offset / pool.block_size);
}

void sceKernelCreateFpl(CpuContext& c) {
    if (arg(c, 0) == 0) return result(c, kErrorNoName);
    const uint32_t attributes = arg(c, 2);
    const uint64_t block_size = (uint64_t{arg(c, 3)} + 3) / 4 * 4;
    const uint64_t count = arg(c, 4);
    if (block_size == 0 || count == 0) return result(c, kErrorIllegalArgument);
    const uint64_t total = block_size * count;
    if (total > kUserMemorySize) return result(c, kErrorNoMemory);

    auto pool = std::make_unique<Fpl>();
    pool->name = read_object_name(arg(c, 0));
    Kernel& k = kernel();
    MemBlock* memory = k.alloc_block(total, (attributes & kFplFromHighEnd) != 0,
                                     "fpl:" + pool->name, std::nullopt, kBlockGranularity);
    if (!memory) return result(c, kErrorNoMemory);
    pool->attributes = attributes;
    pool->block_size = static_cast<uint32_t>(block_size);
    pool->block_count = static_cast<uint32_t>(count);
    pool->base = memory->address;
    pool->memory_block_id = memory->id;
    pool->in_use.assign(pool->block_count, false);
    result(c, k.add_object(std::move(pool)).id);
}

void sceKernelDeleteFpl(CpuContext& c) {
    Kernel& k = kernel();
    Fpl* pool = find_pool(arg(c, 0));
    if (!pool) return result(c, kErrorUnknownPool);
    // The game may have freed the pool's block itself, and a new block may now start there.
    if (k.find<MemBlock>(pool->memory_block_id)) k.free_block(pool->base);
    delete_with_waiters(*pool, WaitReason::MemoryPool);
    // The post-call step lets a woken, more urgent thread run.
    result(c, 0);
}

void sceKernelAllocateFpl(CpuContext& c) {
    Kernel& k = kernel();
    Fpl* pool = find_pool(arg(c, 0));
    if (!pool) return result(c, kErrorUnknownPool);
    const uint32_t out = arg(c, 1);
    const auto unused = std::find(pool->in_use.begin(), pool->in_use.end(), false);
    if (unused != pool->in_use.end()) {
        const auto index = static_cast<size_t>(unused - pool->in_use.begin());
        checked_write32(out, block_address(*pool, index));
        *unused = true;
        return result(c, 0);
    }
    Thread& self = thread_for_wait();
    check_out_pointer(out);
    self.result_pointer = out;
    pool->waiters.push_back(self.id);
    // Served: the block address is stored and v0 = 0; timeout and deletion set their codes.
    k.block_current(WaitReason::MemoryPool, pool->id, arg(c, 2));
}

void sceKernelFreeFpl(CpuContext& c) {
    Kernel& k = kernel();
    Fpl* pool = find_pool(arg(c, 0));
    if (!pool) return result(c, kErrorUnknownPool);
    const std::optional<size_t> index = block_index(*pool, arg(c, 1));
    if (!index) return result(c, kErrorIllegalArgument);
    pool->in_use[*index] = false;
    // The block goes straight to the front waiter, so it never shows as free. Ids of threads
    // that have gone are passed over, or the block would sit free while a thread waits.
    while (!pool->waiters.empty()) {
        Thread* thread = queued_thread(pool->waiters.front(), WaitReason::MemoryPool, pool->id);
        pool->waiters.pop_front();
        if (!thread) continue;
        pool->in_use[*index] = true;
        checked_write32(thread->result_pointer, block_address(*pool, *index));
        k.wake(*thread, 0);
        break;
    }
    result(c, 0);
    k.preempt_check();
}

constexpr HleFunction kFplFunctions[] = {
    {"sceKernelCreateFpl", sceKernelCreateFpl},
    {"sceKernelDeleteFpl", sceKernelDeleteFpl},
    {"sceKernelAllocateFpl", sceKernelAllocateFpl},
    {"sceKernelFreeFpl", sceKernelFreeFpl},
};

}  // namespace

void register_fpl_functions() { register_table(kFplFunctions); }

}  // namespace psp::hle
