#pragma once
// The record of the latest system calls, printed by hang and crash reports.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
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
// replaces it, so a loop of one call takes one line. Written by one thread at a time (the
// frame-loop thread); the watchdog and the crash handler may read it at any moment. Writes take
// no lock: each record has a sequence counter that is odd while it is written, and a reader
// copies a record again until it is even and unchanged.
class CallHistory {
  public:
    static constexpr size_t kCapacity = 24;

    void record(const CallRecord& call);
    // "latest system calls (repeats shown once):\n" and the records, oldest first.
    std::string text() const;
    // The same text without allocating, cut to fit; for signal handlers, which may have
    // interrupted a write on their own thread. Returns the length written.
    size_t format(char* buffer, size_t size) const;

  private:
    // Every field is atomic so that a reader racing a write sees whole values, never torn ones.
    struct Slot {
        std::atomic<uint64_t> sequence{0};
        std::atomic<const char*> name{nullptr};
        std::atomic<uint32_t> thread_id{0};
        std::atomic<uint32_t> a0{0};
        std::atomic<uint32_t> a1{0};
        std::atomic<uint32_t> ra{0};
        std::atomic<uint64_t> time_us{0};
    };
    struct Snapshot {
        std::array<CallRecord, kCapacity> records;
        uint64_t written;
    };
    static void store(Slot& slot, const CallRecord& call);
    // A record as one call left it; after `tries` collisions with a write that never ends (a
    // signal handler on the writer's thread) it takes what is there.
    static CallRecord load(const Slot& slot, int tries);
    // Copies again while calls are added meanwhile, `tries` times at most, so the lines are in
    // order; each record is whole in any case.
    void snapshot(Snapshot& out, int tries) const;
    static size_t format(const Snapshot& snap, char* buffer, size_t size);

    std::array<Slot, kCapacity> slots_{};
    std::atomic<uint64_t> written_{0};
    // The writer's own copy of the newest record's key, so a repeat is found without reading
    // the atomics back.
    const char* newest_name_ = nullptr;
    uint32_t newest_thread_ = 0;
};

// The process-wide history that the system-call trace hook fills.
CallHistory& call_history();
std::string call_history_text();

}  // namespace psp
