// sceKernel*EventFlag.

#include "kernel/event_flag.h"

#include <memory>

#include "kernel/guest_access.h"
#include "kernel/errors.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"
#include "kernel/waiters.h"

namespace psp::hle {
namespace {

// The last field of the status record starts at 48 and takes 4 bytes.
constexpr uint32_t kStatusSize = 52;

EventFlag* find_flag(uint32_t id) { return kernel().find<EventFlag>(id); }

// With pattern 6 and wanted 3 the common bits are 2: enough for an "or" wait, not for an "and"
// wait, which needs all of 3.
bool satisfied(uint32_t pattern, uint32_t wanted, uint32_t mode) {
    return (mode & kEventWaitOr) ? (pattern & wanted) != 0 : (pattern & wanted) == wanted;
}

// Reports the pattern as it was, then clears what the mode asks for (clear-all wins).
void take(EventFlag& flag, uint32_t wanted, uint32_t mode, uint32_t result_pointer) {
    if (result_pointer) checked_write32(result_pointer, flag.pattern);
    if (mode & kEventWaitClearAll) {
        flag.pattern = 0;
    } else if (mode & kEventWaitClearWanted) {
        flag.pattern &= ~wanted;
    }
}

// Every waiter is tested against the pattern as earlier waiters' clears left it.
void serve(EventFlag& flag) {
    Kernel& k = kernel();
    // Loops over a copy, so changes to the flag's queue while threads are woken can't upset the
    // iteration.
    const std::deque<uint32_t> queued = flag.waiters;
    for (uint32_t id : queued) {
        // An id that no longer belongs to a thread waiting on this flag gives null and is skipped.
        Thread* thread = queued_thread(id, WaitReason::EventFlag, flag.id);
        if (!thread || !satisfied(flag.pattern, thread->wait_count, thread->wait_mode)) continue;
        // The clear must come before the next waiter is tested. With pattern 3 and two waiters for
        // bit 1 that clear what they wanted, the first leaves 2 and the second stays blocked.
        take(flag, thread->wait_count, thread->wait_mode, thread->result_pointer);
        k.wake(*thread, 0);
    }
}

void sceKernelCreateEventFlag(CpuContext& c) {
    if (arg(c, 0) == 0) return result(c, kErrorNoName);
    auto flag = std::make_unique<EventFlag>();
    flag->name = read_object_name(arg(c, 0));
    flag->attributes = arg(c, 1);
    // Kept apart from the live pattern, which later calls change, so that the status call can
    // report both.
    flag->initial_pattern = arg(c, 2);
    flag->pattern = arg(c, 2);
    result(c, kernel().add_object(std::move(flag)).id);
}

void sceKernelDeleteEventFlag(CpuContext& c) {
    Kernel& k = kernel();
    EventFlag* flag = find_flag(arg(c, 0));
    if (!flag) return result(c, kErrorUnknownEventFlag);
    delete_with_waiters(*flag, WaitReason::EventFlag);
    // The caller's result is stored before the check that may let a woken thread run.
    result(c, 0);
    k.preempt_check();
}

void sceKernelSetEventFlag(CpuContext& c) {
    Kernel& k = kernel();
    EventFlag* flag = find_flag(arg(c, 0));
    if (!flag) return result(c, kErrorUnknownEventFlag);
    // Bits are only added here; they go away through a waiter's clear mode or
    // sceKernelClearEventFlag.
    flag->pattern |= arg(c, 1);
    serve(*flag);
    result(c, 0);
    k.preempt_check();
}

// The argument is the mask of bits to keep.
void sceKernelClearEventFlag(CpuContext& c) {
    EventFlag* flag = find_flag(arg(c, 0));
    if (!flag) return result(c, kErrorUnknownEventFlag);
    // No waiter is served, since removing bits can't make an unmet wait true. A mask of 0xFFFFFFFE
    // turns pattern 0xF into 0xE.
    flag->pattern &= arg(c, 1);
    result(c, 0);
}

void sceKernelWaitEventFlag(CpuContext& c) {
    Kernel& k = kernel();
    EventFlag* flag = find_flag(arg(c, 0));
    if (!flag) return result(c, kErrorUnknownEventFlag);
    const uint32_t wanted = arg(c, 1);
    const uint32_t mode = arg(c, 2);
    const uint32_t result_pointer = arg(c, 3);
    // An empty set would be met at once by an "and" wait and never by an "or" wait, so it is
    // refused.
    if (wanted == 0) return result(c, kErrorEmptyPattern);
    // Tested before the pattern, so a second waiter gets the busy error even when its bits are
    // already set.
    if (!flag->waiters.empty() && !(flag->attributes & kEventFlagMultipleWaiters)) {
        return result(c, kErrorEventFlagBusy);
    }
    if (satisfied(flag->pattern, wanted, mode)) {
        take(*flag, wanted, mode, result_pointer);
        return result(c, 0);
    }
    Thread& self = thread_for_wait();
    // The pointer is written later, during another thread's set call, so it is checked now while
    // the waiting thread is still the caller.
    if (result_pointer) check_out_pointer(result_pointer);
    // serve reads these three fields back from the thread, so they and the queue entry must be in
    // place before it blocks.
    self.wait_count = wanted;
    self.wait_mode = mode;
    self.result_pointer = result_pointer;
    flag->waiters.push_back(self.id);
    k.block_current(WaitReason::EventFlag, flag->id, arg(c, 4));
}

void sceKernelReferEventFlagStatus(CpuContext& c) {
    const EventFlag* flag = find_flag(arg(c, 0));
    if (!flag) return result(c, kErrorUnknownEventFlag);
    // With address 0 nothing is written, but a valid id still gives success.
    if (const uint32_t address = arg(c, 1)) {
        StatusRecord record(kStatusSize);
        record.put_name(4, flag->name);
        record.put32(36, flag->attributes);
        record.put32(40, flag->initial_pattern);
        record.put32(44, flag->pattern);
        record.put32(48, static_cast<uint32_t>(flag->waiters.size()));
        record.write_to(address);
    }
    result(c, 0);
}

constexpr HleFunction kEventFlagFunctions[] = {
    {"sceKernelCreateEventFlag", sceKernelCreateEventFlag},
    {"sceKernelDeleteEventFlag", sceKernelDeleteEventFlag},
    {"sceKernelSetEventFlag", sceKernelSetEventFlag},
    {"sceKernelClearEventFlag", sceKernelClearEventFlag},
    {"sceKernelWaitEventFlag", sceKernelWaitEventFlag},
    {"sceKernelReferEventFlagStatus", sceKernelReferEventFlagStatus},
};

}  // namespace

void register_event_flag_functions() { register_table(kEventFlagFunctions); }

}  // namespace psp::hle
