// sceKernel*Sema: counting semaphores.

#include "kernel/semaphore.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "kernel/errors.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"
#include "kernel/waiters.h"

namespace psp::hle {
namespace {

constexpr uint32_t kStatusSize = 56;

Semaphore* find_semaphore(uint32_t id) { return kernel().find<Semaphore>(id); }

// A large request at the front holds back smaller ones behind it.
void serve(Semaphore& semaphore) {
    Kernel& k = kernel();
    while (!semaphore.waiters.empty()) {
        Thread* thread =
            queued_thread(semaphore.waiters.front(), WaitReason::Semaphore, semaphore.id);
        if (!thread) {
            semaphore.waiters.pop_front();
            continue;
        }
        const auto wanted = static_cast<int32_t>(thread->wait_count);
        if (wanted > semaphore.count) break;
        semaphore.waiters.pop_front();
        semaphore.count -= wanted;
        k.wake(*thread, 0);
    }
}

void sceKernelCreateSema(CpuContext& c) {
    if (arg(c, 0) == 0) return result(c, kErrorNoName);
    const auto initial = static_cast<int32_t>(arg(c, 2));
    const auto maximum = static_cast<int32_t>(arg(c, 3));
    if (initial < 0 || maximum <= 0 || initial > maximum) return result(c, kErrorBadSemaphoreCount);
    auto semaphore = std::make_unique<Semaphore>();
    semaphore->name = read_object_name(arg(c, 0));
    semaphore->attributes = arg(c, 1);
    semaphore->initial_count = initial;
    semaphore->count = initial;
    semaphore->maximum = maximum;
    result(c, kernel().add_object(std::move(semaphore)).id);
}

void sceKernelDeleteSema(CpuContext& c) {
    Kernel& k = kernel();
    Semaphore* semaphore = find_semaphore(arg(c, 0));
    if (!semaphore) return result(c, kErrorUnknownSemaphore);
    delete_with_waiters(*semaphore, WaitReason::Semaphore);
    result(c, 0);
    k.preempt_check();
}

void sceKernelSignalSema(CpuContext& c) {
    Kernel& k = kernel();
    Semaphore* semaphore = find_semaphore(arg(c, 0));
    if (!semaphore) return result(c, kErrorUnknownSemaphore);
    const auto n = static_cast<int32_t>(arg(c, 1));
    // As on the console, n <= 0 is taken too: it lowers the count, which may go below 0.
    const int64_t count = int64_t{semaphore->count} + n;
    if (count > semaphore->maximum) return result(c, kErrorSemaphoreOverflow);
    // Counts are compared in 64 bits; one that would pass below the 32-bit range stays at its
    // lowest value rather than wrapping round to a count above the maximum.
    semaphore->count = static_cast<int32_t>(std::max<int64_t>(count, INT32_MIN));
    serve(*semaphore);
    result(c, 0);
    k.preempt_check();
}

void sceKernelWaitSema(CpuContext& c) {
    Kernel& k = kernel();
    Semaphore* semaphore = find_semaphore(arg(c, 0));
    if (!semaphore) return result(c, kErrorUnknownSemaphore);
    const auto n = static_cast<int32_t>(arg(c, 1));
    if (n <= 0 || n > semaphore->maximum) return result(c, kErrorBadSemaphoreCount);
    if (semaphore->count >= n && semaphore->waiters.empty()) {
        semaphore->count -= n;
        return result(c, 0);
    }
    Thread& self = thread_for_wait();
    self.wait_count = static_cast<uint32_t>(n);
    semaphore->waiters.push_back(self.id);
    // Served: 0; timed out: 0x800201A8; deleted: 0x800201B5; all set by the waker.
    k.block_current(WaitReason::Semaphore, semaphore->id, arg(c, 2));
}

void sceKernelReferSemaStatus(CpuContext& c) {
    const Semaphore* semaphore = find_semaphore(arg(c, 0));
    if (!semaphore) return result(c, kErrorUnknownSemaphore);
    if (const uint32_t address = arg(c, 1)) {
        StatusRecord record(kStatusSize);
        record.put_name(4, semaphore->name);
        record.put32(36, semaphore->attributes);
        record.put32(40, static_cast<uint32_t>(semaphore->initial_count));
        record.put32(44, static_cast<uint32_t>(semaphore->count));
        record.put32(48, static_cast<uint32_t>(semaphore->maximum));
        record.put32(52, static_cast<uint32_t>(semaphore->waiters.size()));
        record.write_to(address);
    }
    result(c, 0);
}

constexpr HleFunction kSemaphoreFunctions[] = {
    {"sceKernelCreateSema", sceKernelCreateSema},
    {"sceKernelDeleteSema", sceKernelDeleteSema},
    {"sceKernelSignalSema", sceKernelSignalSema},
    // Callbacks never run, so the CB form waits exactly like the plain one.
    {"sceKernelWaitSema", sceKernelWaitSema},
    {"sceKernelWaitSemaCB", sceKernelWaitSema},
    {"sceKernelReferSemaStatus", sceKernelReferSemaStatus},
};

}  // namespace

void register_semaphore_functions() { register_table(kSemaphoreFunctions); }

}  // namespace psp::hle
