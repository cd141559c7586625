// The sceGe functions: video memory, the list queue, syncs and callbacks. Lists run at once, inside
// the call that queued or un-stalled them, and nothing here ever waits.

#include <algorithm>
#include <cstdint>

#include "cpu/guest_memory.h"
#include "gpu/display.h"
#include "gpu/ge.h"
#include "gpu/ge_backend.h"
#include "kernel/call_guest.h"
#include "kernel/hle_table.h"

namespace psp::hle {
namespace {

constexpr uint32_t kErrorInvalid = 0x80000100;
constexpr uint32_t kListAddressMask = 0x0FFFFFFF;
// sceGeListSync and sceGeDrawSync: the list (or some list) has not ended yet.
constexpr uint32_t kNotDone = 3;

void run_guest_function(uint32_t address, uint32_t a0, uint32_t a1) {
    call_guest(address, a0, a1, 0);
}

// The session's GE with its guest-call hook, or null outside a session.
Ge* active_ge() {
    Ge* ge = ge_or_null();
    if (ge && !ge->guest_call) ge->guest_call = run_guest_function;
    return ge;
}

GeList* find_list(Ge& ge, uint32_t id) {
    const auto found = ge.lists.find(id);
    return found != ge.lists.end() ? &found->second : nullptr;
}

void memory_written(uint32_t address, uint32_t size) {
    const Ge* ge = ge_or_null();
    if (ge && ge->backend()) ge->backend()->memory_written(address, size);
}

void sceGeEdramGetAddr(CpuContext& c) {
    active_ge();
    result(c, kVideoMemory.start);
}

void sceGeEdramGetSize(CpuContext& c) {
    active_ge();
    result(c, kVideoMemory.size);
}

// The head and the tail of the queue are the same: each list runs as soon as it is queued.
void sceGeListEnQueue(CpuContext& c) {
    Ge* ge = active_ge();
    const uint32_t address = arg(c, 0);
    if (!ge || address == 0) return result(c, kErrorInvalid);
    const uint32_t id = ge->next_list_id++;
    GeList& list = ge->lists[id];
    list.id = id;
    list.pc = address & kListAddressMask;
    list.start = list.pc;
    list.stall = arg(c, 1) & kListAddressMask;
    const auto callback_id = static_cast<int32_t>(arg(c, 2));
    list.callback_id = callback_id < 0 ? -1 : callback_id;
    list.argument = arg(c, 3);
    result(c, id);
    ge->run(list);
}

void sceGeListUpdateStallAddr(CpuContext& c) {
    Ge* ge = active_ge();
    GeList* list = ge ? find_list(*ge, arg(c, 0)) : nullptr;
    if (!list) return result(c, kErrorInvalid);
    list->stall = arg(c, 1) & kListAddressMask;
    result(c, 0);
    ge->run(*list);
}

void sceGeListSync(CpuContext& c) {
    Ge* ge = active_ge();
    const GeList* list = ge ? find_list(*ge, arg(c, 0)) : nullptr;
    if (!list) return result(c, kErrorInvalid);
    result(c, list->done ? 0 : kNotDone);
}

void sceGeDrawSync(CpuContext& c) {
    const Ge* ge = active_ge();
    const bool busy = ge && arg(c, 0) != 0 &&
                      std::any_of(ge->lists.begin(), ge->lists.end(),
                                  [](const auto& entry) { return !entry.second.done; });
    result(c, busy ? kNotDone : 0);
}

void sceGeSetCallback(CpuContext& c) {
    Ge* ge = active_ge();
    const uint32_t address = arg(c, 0);
    if (!ge) return result(c, kErrorInvalid);
    check_guest_range(address, 16);
    const uint32_t id = ge->next_callback_id++;
    ge->callbacks[id] = {read32(address), read32(address + 4), read32(address + 8),
                         read32(address + 12)};
    result(c, id);
}

void sceGeUnsetCallback(CpuContext& c) {
    if (Ge* ge = active_ge()) ge->callbacks.erase(arg(c, 0));
    result(c, 0);
}

constexpr HleFunction kGeFunctions[] = {
    {"sceGeEdramGetAddr", sceGeEdramGetAddr},
    {"sceGeEdramGetSize", sceGeEdramGetSize},
    {"sceGeListEnQueue", sceGeListEnQueue},
    {"sceGeListEnQueueHead", sceGeListEnQueue},
    {"sceGeListUpdateStallAddr", sceGeListUpdateStallAddr},
    {"sceGeListSync", sceGeListSync},
    {"sceGeDrawSync", sceGeDrawSync},
    {"sceGeSetCallback", sceGeSetCallback},
    {"sceGeUnsetCallback", sceGeUnsetCallback},
    {"sceGeBreak", do_nothing},
    {"sceGeContinue", do_nothing},
};

}  // namespace

void register_ge() {
    register_table(kGeFunctions);
    set_memory_written_hook(memory_written);
}

}  // namespace psp::hle
