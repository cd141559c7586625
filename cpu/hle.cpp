/*
 * Answers guest system calls by looking up a host handler under the numeric id derived from its
 * name. call_hle runs the trace hook, then the handler, then the post-call hook; without a handler
 * it logs the id once and gives the guest 0 in v0. Table, hooks and log state are function-local
 * statics, so they exist from their first use, even during static initialisation.
 */
#include "cpu/hle.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "loader/nid.h"

namespace psp {
namespace {

struct HleEntry {
    const char* name = nullptr;
    HleHandler handler = nullptr;
};

std::unordered_map<uint32_t, HleEntry>& table() {
    static std::unordered_map<uint32_t, HleEntry> entries;
    return entries;
}

struct Hooks {
    TraceHook trace;
    PostCallHook post_call;
};
Hooks& hooks() {
    static Hooks slots;
    return slots;
}

// Functions without an implementation: reported once each, and their log names kept so the trace
// hook can hold on to a stable C string.
struct Unimplemented {
    std::mutex mutex;
    std::unordered_set<uint32_t> reported;
    std::unordered_map<uint32_t, std::string> names;
};
Unimplemented& unimplemented() {
    static Unimplemented state;
    return state;
}

const char* unimplemented_name(uint32_t nid) {
    Unimplemented& state = unimplemented();
    std::lock_guard lock(state.mutex);
    auto found = state.names.find(nid);
    if (found == state.names.end()) {
        const std::optional<std::string_view> known = known_name(nid);
        // Elements of an unordered_map stay put when it grows, so the pointer returned below
        // remains valid after the lock is released and more names arrive.
        found = state.names.emplace(nid, known ? std::string(*known) : std::string("?")).first;
    }
    return found->second.c_str();
}

void report_unimplemented(uint32_t nid, const char* name) {
    Unimplemented& state = unimplemented();
    std::lock_guard lock(state.mutex);
    if (state.reported.insert(nid).second) {
        std::fprintf(stderr, "[hle] not implemented: %s (NID 0x%08" PRIX32 "), returning 0\n", name,
                     nid);
    }
}

}  // namespace

void register_hle(const char* name, HleHandler handler) {
    // The entry keeps the name pointer, not a copy of the text, so the string must outlive the
    // registration; literals do.
    table()[nid_of(name)] = HleEntry{name, handler};
}

void call_hle(CpuContext& context, uint32_t nid) {
    // A copy, so the call does not depend on the table entry if the handler registers functions
    // itself.
    HleEntry entry;
    if (auto found = table().find(nid); found != table().end()) {
        entry = found->second;
    }
    const bool implemented = entry.handler != nullptr;
    const char* name = implemented ? entry.name : unimplemented_name(nid);

    if (hooks().trace) {
        hooks().trace(context, nid, name, implemented);
    }
    if (implemented) {
        // The handler may switch to other guest threads and come back much later.
        entry.handler(context);
    } else {
        report_unimplemented(nid, name);
        context.gpr[reg::v0] = 0;
    }
    if (hooks().post_call) {
        hooks().post_call(context);
    }
}

void do_nothing(CpuContext& context) { context.gpr[reg::v0] = 0; }

void install_hooks(TraceHook trace, PostCallHook post_call) {
    hooks().trace = std::move(trace);
    hooks().post_call = std::move(post_call);
}

}  // namespace psp
