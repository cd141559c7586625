#include "diag/call_history.h"

#include <sched.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace psp {
namespace {

bool same_call(const CallRecord& a, const CallRecord& b) {
    return a.thread_id == b.thread_id && a.name && b.name &&
           (a.name == b.name || std::strcmp(a.name, b.name) == 0);
}

// snprintf at `used` of a buffer that may already be full; returns the length the text needs.
template <typename... Args>
size_t append(char* buffer, size_t size, size_t used, const char* format, Args... args) {
    char* at = used < size ? buffer + used : nullptr;
    const size_t room = used < size ? size - used : 0;
    const int n = std::snprintf(at, room, format, args...);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

void CallHistory::record(const CallRecord& call) {
    std::lock_guard lock(mutex_);
    if (written_ > 0) {
        CallRecord& newest = records_[(written_ - 1) % kCapacity];
        if (same_call(newest, call)) {
            newest = call;
            return;
        }
    }
    records_[written_ % kCapacity] = call;
    ++written_;
}

bool CallHistory::snapshot(Snapshot& out, bool wait) const {
    if (wait) {
        mutex_.lock();
    } else {
        // The lock is only held to copy a few records, so a short wait is enough unless the
        // thread that holds it is the one that is failing.
        int tries = 0;
        while (!mutex_.try_lock()) {
            if (++tries == 100) {
                return false;
            }
            sched_yield();
        }
    }
    out.records = records_;
    out.written = written_;
    mutex_.unlock();
    return true;
}

size_t CallHistory::format(const Snapshot& snap, char* buffer, size_t size) {
    size_t used = append(buffer, size, 0, "%s", "latest system calls (repeats shown once):\n");
    const uint64_t count = snap.written < kCapacity ? snap.written : kCapacity;
    for (uint64_t i = snap.written - count; i < snap.written; ++i) {
        const CallRecord& r = snap.records[i % kCapacity];
        used += append(buffer, size, used,
                       "  [%10.3f ms] thread 0x%04" PRIX32 " %s(0x%" PRIX32 ", 0x%" PRIX32
                       ") from 0x%08" PRIX32 "\n",
                       static_cast<double>(r.time_us) / 1000.0, r.thread_id,
                       r.name ? r.name : "?", r.a0, r.a1, r.ra);
    }
    return used;
}

std::string CallHistory::text() const {
    Snapshot snap;
    snapshot(snap, true);
    std::string out(format(snap, nullptr, 0), '\0');
    format(snap, out.data(), out.size() + 1);
    return out;
}

size_t CallHistory::format(char* buffer, size_t size) const {
    Snapshot snap;
    if (!snapshot(snap, false)) {
        snap.written = 0;
    }
    const size_t needed = format(snap, buffer, size);
    return size == 0 ? 0 : (needed < size ? needed : size - 1);
}

CallHistory& call_history() {
    static CallHistory history;
    return history;
}

std::string call_history_text() { return call_history().text(); }

}  // namespace psp
