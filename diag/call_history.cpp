/*
 * Keeps the newest calls in a fixed ring that can be copied while it is being written, and prints
 * such a copy as text. record chooses a slot and store fills it under the slot's sequence counter;
 * the total in written_ goes up only once a new record is complete. Readers never format the live
 * ring: they take a snapshot through load, and one static formatter turns it into lines for both
 * the string and the buffer version.
 */
#include "diag/call_history.h"

#include <sched.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace psp {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// A null name equals nothing, not even another null, so calls without a name are never merged.
bool same_name(const char* a, const char* b) {
    return a && b && (a == b || std::strcmp(a, b) == 0);
}

// snprintf at `used` of a buffer that may already be full; returns the length the text needs.
template <typename... Args>
size_t append(char* buffer, size_t size, size_t used, const char* format, Args... args) {
    // Once the buffer is full, a null pointer with no room makes snprintf only count. With size 20
    // and 43 characters already used, nothing is written but the total still grows to the full
    // length.
    char* at = used < size ? buffer + used : nullptr;
    const size_t room = used < size ? size - used : 0;
    const int n = std::snprintf(at, room, format, args...);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

void CallHistory::store(Slot& slot, const CallRecord& call) {
    const uint64_t sequence = slot.sequence.load(relaxed);
    // Takes the counter from even to odd, say 4 to 5, before any field changes. The release fence
    // keeps the field stores from becoming visible ahead of it.
    slot.sequence.store(sequence + 1, relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.name.store(call.name, relaxed);
    slot.thread_id.store(call.thread_id, relaxed);
    slot.a0.store(call.a0, relaxed);
    slot.a1.store(call.a1, relaxed);
    slot.ra.store(call.ra, relaxed);
    slot.time_us.store(call.time_us, relaxed);
    // Even again, 6 in that example. The release order means a reader that sees 6 also sees the
    // fields stored before it.
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

CallRecord CallHistory::load(const Slot& slot, int tries) {
    for (int attempt = 1;; ++attempt) {
        const uint64_t before = slot.sequence.load(std::memory_order_acquire);
        const CallRecord record{slot.name.load(relaxed), slot.thread_id.load(relaxed),
                                slot.a0.load(relaxed),   slot.a1.load(relaxed),
                                slot.ra.load(relaxed),   slot.time_us.load(relaxed)};
        // Keeps the field reads above from sliding past the second look at the counter, which
        // could then miss a write that began during the copy.
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint64_t after = slot.sequence.load(relaxed);
        // An odd start is refused even if the counter did not move, because the writer may be
        // halfway. The last attempt returns whatever was read, so its fields may come from two
        // calls.
        if (((before & 1) == 0 && before == after) || attempt >= tries) return record;
        sched_yield();
    }
}

void CallHistory::record(const CallRecord& call) {
    const uint64_t written = written_.load(relaxed);
    if (written > 0 && call.thread_id == newest_thread_ && same_name(call.name, newest_name_)) {
        // A repeat leaves written_ alone: no line is added, and the slot's own counter is what
        // warns readers.
        store(slots_[(written - 1) % kCapacity], call);
        return;
    }
    store(slots_[written % kCapacity], call);
    // Published after the slot is filled, so a reader that sees the new total finds the record
    // there.
    written_.store(written + 1, std::memory_order_release);
    newest_name_ = call.name;
    newest_thread_ = call.thread_id;
}

void CallHistory::snapshot(Snapshot& out, int tries) const {
    for (int attempt = 1;; ++attempt) {
        const uint64_t written = written_.load(std::memory_order_acquire);
        const uint64_t count = written < kCapacity ? written : kCapacity;
        // After 30 calls this runs from 6 to 29, reading slots 6 to 23 and then 0 to 5, which is
        // oldest first. The copy keeps the same slot numbers, so format can walk it the same way.
        for (uint64_t i = written - count; i < written; ++i) {
            out.records[i % kCapacity] = load(slots_[i % kCapacity], tries);
        }
        out.written = written;
        if (written_.load(std::memory_order_acquire) == written || attempt >= tries) return;
    }
}

size_t CallHistory::format(const Snapshot& snap, char* buffer, size_t size) {
    size_t used = append(buffer, size, 0, "%s", "latest system calls (repeats shown once):\n");
    const uint64_t count = snap.written < kCapacity ? snap.written : kCapacity;
    for (uint64_t i = snap.written - count; i < snap.written; ++i) {
        const CallRecord& r = snap.records[i % kCapacity];
        used += append(buffer, size, used,
                       "  [%10.3f ms] thread 0x%04" PRIX32 " %s(0x%" PRIX32 ", 0x%" PRIX32
                       ") from 0x%08" PRIX32 "\n",
                       static_cast<double>(r.time_us) / 1000.0, r.thread_id, r.name ? r.name : "?",
                       r.a0, r.a1, r.ra);
    }
    return used;
}

std::string CallHistory::text() const {
    // A write is a handful of stores, so a reader on another thread gets a clean copy at once
    // unless it keeps colliding with a writer that calls without pause.
    Snapshot snap;
    snapshot(snap, 1000);
    std::string out(format(snap, nullptr, 0), '\0');
    // The first pass only measured. The extra one is the string's own terminator position; without
    // it snprintf would cut the final line feed.
    format(snap, out.data(), out.size() + 1);
    return out;
}

size_t CallHistory::format(char* buffer, size_t size) const {
    // A signal handler may have stopped the writer of its own thread halfway; that write never
    // finishes, so a few tries are all there is.
    Snapshot snap;
    snapshot(snap, 100);
    const size_t needed = format(snap, buffer, size);
    // The length needed is that of the uncut text, so a cut result reports size - 1, leaving out
    // the terminator. Size 0 is handled apart because size - 1 would wrap around.
    return size == 0 ? 0 : (needed < size ? needed : size - 1);
}

CallHistory& call_history() {
    // Constructed on the first call, so code that reads it from a signal handler has to call this
    // once beforehand.
    static CallHistory history;
    return history;
}

std::string call_history_text() {
    return call_history().text();
}

}  // namespace psp
