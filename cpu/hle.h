#pragma once
// The system-call gate: the table from NID to the host function that answers it.

#include <cstdint>
#include <functional>

#include "cpu/cpu_context.h"

namespace psp {

using HleHandler = void (*)(CpuContext&);

// Computes nid_of(name); registering a NID again replaces its name and handler.
void register_hle(const char* name, HleHandler handler);
// The gate used by the interpreter's HLE entries.
void call_hle(CpuContext& context, uint32_t nid);
// Answers without effect: v0 = 0.
void do_nothing(CpuContext& context);

using TraceHook = std::function<void(CpuContext&, uint32_t nid, const char* name, bool implemented)>;
using PostCallHook = std::function<void(CpuContext&)>;
void install_hooks(TraceHook trace, PostCallHook post_call);

}  // namespace psp
