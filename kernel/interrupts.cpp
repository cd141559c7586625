// sceKernelCpuSuspendIntr, sceKernelCpuResumeIntr and the sub-interrupt handler functions.

#include "kernel/interrupts.h"

#include <map>
#include <utility>

#include "kernel/call_guest.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"

namespace psp::hle {
namespace {

using Key = std::pair<uint32_t, uint32_t>;

// One table per process, as on the PSP.
std::map<Key, SubInterruptHandler>& table() {
    static std::map<Key, SubInterruptHandler> handlers;
    return handlers;
}

// Tests the same conditions as dispatch_vblank_handlers, so the wake source reports hope just when
// a tick would have a handler to call.
bool vblank_handler_armed() {
    for (const auto& [key, entry] : table()) {
        if (entry.interrupt == kVblankInterrupt && entry.enabled && entry.handler != 0) return true;
    }
    return false;
}

// Returns the old flag as 1 or 0, read before it is cleared. That lets pairs nest: an inner
// suspend returns 0, and its resume with 0 keeps interrupts off until the outer resume passes 1.
void sceKernelCpuSuspendIntr(CpuContext& c) {
    Kernel& k = kernel();
    result(c, k.interrupts_enabled ? 1 : 0);
    k.interrupts_enabled = false;
}

void sceKernelCpuResumeIntr(CpuContext& c) {
    kernel().interrupts_enabled = arg(c, 0) != 0;
    result(c, 0);
}

void sceKernelRegisterSubIntrHandler(CpuContext& c) {
    const Key key{arg(c, 0), arg(c, 1)};
    // Registering a pair again replaces its entry and leaves it disabled, so it has to be enabled
    // again.
    table()[key] = SubInterruptHandler{key.first, key.second, arg(c, 2), arg(c, 3), false};
    result(c, 0);
}

void sceKernelReleaseSubIntrHandler(CpuContext& c) {
    table().erase(Key{arg(c, 0), arg(c, 1)});
    result(c, 0);
}

// A pair with no entry is ignored, and the result is still 0.
void sceKernelEnableSubIntr(CpuContext& c) {
    if (auto found = table().find(Key{arg(c, 0), arg(c, 1)}); found != table().end()) {
        found->second.enabled = true;
    }
    result(c, 0);
}

constexpr HleFunction kInterruptFunctions[] = {
    {"sceKernelCpuSuspendIntr", sceKernelCpuSuspendIntr},
    {"sceKernelCpuResumeIntr", sceKernelCpuResumeIntr},
    {"sceKernelRegisterSubIntrHandler", sceKernelRegisterSubIntrHandler},
    {"sceKernelReleaseSubIntrHandler", sceKernelReleaseSubIntrHandler},
    {"sceKernelEnableSubIntr", sceKernelEnableSubIntr},
};

}  // namespace

std::vector<SubInterruptHandler> sub_interrupt_handlers() {
    std::vector<SubInterruptHandler> entries;
    for (const auto& [key, entry] : table()) entries.push_back(entry);
    return entries;
}

void dispatch_vblank_handlers() {
    // The flag is tested once, so a handler that suspends interrupts does not stop the remaining
    // handlers of this tick.
    if (!kernel().interrupts_enabled) return;
    std::vector<SubInterruptHandler> due;
    for (const auto& [key, entry] : table()) {
        if (entry.interrupt == kVblankInterrupt && entry.enabled && entry.handler != 0) {
            due.push_back(entry);
        }
    }
    for (const SubInterruptHandler& entry : due) {
        call_guest(entry.handler, entry.sub, entry.argument, 0);
    }
}

void attach_interrupts(Kernel& k) {
    // The table is a static that outlives a kernel, so entries of an earlier session must go.
    table().clear();
    k.add_vblank_listener(dispatch_vblank_handlers);
    // An armed handler can still signal a waiting thread, so the run is not stuck.
    k.add_wake_source([] { return kernel().interrupts_enabled && vblank_handler_armed(); });
}

void register_interrupt_functions() {
    register_table(kInterruptFunctions);
    // Attach once per kernel, since each attach adds another listener.
    if (Kernel* k = kernel_or_null()) attach_interrupts(*k);
}

}  // namespace psp::hle
