#pragma once
// What the wait objects (semaphores, event flags, mailboxes, pools) share: their error codes,
// the thread that is about to wait, waking every waiter of a deleted object and the status
// records they write back.

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/kernel.h"

namespace psp::hle {

inline constexpr uint32_t kErrorUnknownSemaphore = 0x80020199;
inline constexpr uint32_t kErrorUnknownEventFlag = 0x8002019A;
inline constexpr uint32_t kErrorUnknownMailbox = 0x8002019B;
inline constexpr uint32_t kErrorUnknownPool = 0x8002019D;
inline constexpr uint32_t kErrorUnknownCallback = 0x800201A1;
inline constexpr uint32_t kErrorSemaphoreOverflow = 0x800201AE;
inline constexpr uint32_t kErrorEventFlagBusy = 0x800201B0;
inline constexpr uint32_t kErrorEmptyPattern = 0x800201B1;
inline constexpr uint32_t kErrorMailboxEmpty = 0x800201B2;
inline constexpr uint32_t kErrorWaitDeleted = 0x800201B5;
inline constexpr uint32_t kErrorBadSemaphoreCount = 0x800201BD;

// The running thread, which is about to queue on an object. Outside a thread, or inside a call
// into guest code, the wait is the kernel's fatal misuse, as in block_current.
Thread& thread_for_wait();

// The thread behind a queued id when it still waits on this very object; ids left behind by a
// thread that has gone or stopped waiting give null.
Thread* queued_thread(uint32_t thread_id, WaitReason reason, uint32_t object_id);

// Deletes the object after waking every queued thread with 0x800201B5, front to back, over a
// copy of the queue: each wake still finds the object and takes its id out of the real queue.
void delete_with_waiters(Waitable& object, WaitReason reason);

// Names of new objects: up to 31 characters of guest memory.
std::string read_object_name(uint32_t address);

// A status record assembled on the host and written in one checked copy.
class StatusRecord {
public:
    explicit StatusRecord(uint32_t size);
    void put32(uint32_t offset, uint32_t value);
    // The 32-byte name field: cut to 31 characters, zero-terminated and zero-filled.
    void put_name(uint32_t offset, const std::string& name);
    // The first word is the record size, whatever the caller put there.
    void write_to(uint32_t address) const;

private:
    std::vector<uint8_t> bytes_;
};

// Waits check the pointer that will receive their result before they queue, so that a bad one is
// the fatal guest fault of the waiting thread, not of the thread that wakes it later.
void check_out_pointer(uint32_t address);

}  // namespace psp::hle
