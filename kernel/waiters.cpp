/*
 * Gives blocking kernel calls their common steps: fetch the thread that will wait, check its
 * result pointer, and later turn queued ids back into threads. Queues hold ids, not pointers, so
 * an id is looked up again whenever it is used. Status records are built in a host buffer before
 * they reach guest memory.
 */
#include "kernel/waiters.h"

#include <algorithm>
#include <cstring>

#include "cpu/guest_memory.h"
#include "kernel/guest_access.h"
#include "kernel/hle_table.h"

namespace psp::hle {

Thread& thread_for_wait() {
    Kernel& k = kernel();
    if (!k.current_thread() || k.callback_depth != 0) {
        kernel_fatal("blocking call outside a thread (callback or interrupt handler)");
    }
    return *k.current_thread();
}

Thread* queued_thread(uint32_t thread_id, WaitReason reason, uint32_t object_id) {
    Thread* thread = kernel().find_thread(thread_id);
    // Comparing the object id as well rejects a thread that has since queued on another object of
    // the same kind.
    if (!thread || thread->state != ThreadState::Waiting || thread->wait_reason != reason ||
        thread->wait_object != object_id) {
        return nullptr;
    }
    return thread;
}

void delete_with_waiters(Waitable& object, WaitReason reason) {
    Kernel& k = kernel();
    const std::deque<uint32_t> queued = object.waiters;
    for (uint32_t id : queued) {
        if (Thread* thread = queued_thread(id, reason, object.id))
            k.wake(*thread, kErrorWaitDeleted);
    }
    // Removal comes last because the loop still reads object.id.
    k.remove_object(object.id);
}

std::string read_object_name(uint32_t address) {
    return read_guest_string(address, kObjectNameLimit);
}

StatusRecord::StatusRecord(uint32_t size) : bytes_(size, 0) { put32(0, size); }

// No bounds check: offset + 4 must fit the size given to the constructor.
void StatusRecord::put32(uint32_t offset, uint32_t value) {
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
}

void StatusRecord::put_name(uint32_t offset, const std::string& name) {
    constexpr size_t kField = 32;
    // Clearing first leaves no tail of a longer name written earlier; offset + 32 must fit the
    // record.
    std::fill_n(bytes_.begin() + offset, kField, uint8_t{0});
    std::memcpy(bytes_.data() + offset, name.data(), std::min(name.size(), kField - 1));
}

void StatusRecord::write_to(uint32_t address) const {
    copy_to_guest(address, bytes_.data(), bytes_.size());
}

void check_out_pointer(uint32_t address) { check_guest_range(address, 4); }

}  // namespace psp::hle
