#pragma once
// The record of the latest system calls, printed by hang and crash reports.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace psp {

struct CallRecord {
    const char* name = nullptr;  // static text of the function table; never freed
    uint32_t thread_id = 0;      // 0 outside a guest thread
    uint32_t a0 = 0;
    uint32_t a1 = 0;
    uint32_t ra = 0;
    uint64_t time_us = 0;
};

// A ring of the newest calls. A call with the same name from the same thread as the newest record
// replaces it, so a loop of one call takes one line. Written by the frame-loop thread, read by
// the watchdog and the crash handler.
class CallHistory {
public:
    static constexpr size_t kCapacity = 24;

    void record(const CallRecord& call);
    // "latest system calls (repeats shown once):\n" and the records, oldest first.
    std::string text() const;
    // The same text without allocating, cut to fit; for signal handlers, which must not wait
    // for the lock forever (a thread that faulted may hold it). Returns the length written.
    size_t format(char* buffer, size_t size) const;

private:
    struct Snapshot {
        std::array<CallRecord, kCapacity> records;
        uint64_t written;
    };
    bool snapshot(Snapshot& out, bool wait) const;
    static size_t format(const Snapshot& snap, char* buffer, size_t size);

    mutable std::mutex mutex_;
    std::array<CallRecord, kCapacity> records_{};
    uint64_t written_ = 0;
};

// The process-wide history that the system-call trace hook fills.
CallHistory& call_history();
std::string call_history_text();

}  // namespace psp
