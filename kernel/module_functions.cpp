// Module records and the two ways the game ends its run: exit and load-exec.

#include <cinttypes>
#include <cstdio>

#include "cpu/guest_memory.h"
#include "kernel/errors.h"
#include "kernel/guest_access.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"

namespace psp::hle {
namespace {

// An argument block of exactly 4096 bytes is still copied; one of 4097 is passed over and the
// request goes ahead.
constexpr uint32_t kMaxExecArguments = 4096;

void sceKernelLoadModule(CpuContext& c) {
    auto module = std::make_unique<FakeModule>();
    module->name = read_guest_string(arg(c, 0), kTextLimit);
    // The kernel owns the record from here on, so the log line and the result read it through the
    // returned reference, not through the emptied pointer.
    const FakeModule& added = kernel().add_object(std::move(module));
    std::printf("[kernel] sceKernelLoadModule(%s) -> 0x%" PRIX32
                " (not loaded: system modules are HLE)\n",
                added.name.c_str(), added.id);
    std::fflush(stdout);
    result(c, added.id);
}

void sceKernelStartModule(CpuContext& c) {
    const FakeModule* module = kernel().find<FakeModule>(arg(c, 0));
    if (!module) return result(c, kErrorUnknownId);
    // A status address of 0 means that the caller wants no status; any other receives 0, because
    // no module code runs here to produce one.
    if (const uint32_t status = arg(c, 3)) checked_write32(status, 0);
    result(c, module->id);
}

// The table also answers sceKernelGetModuleIdByAddress with this, so the address passed there is
// ignored.
void sceKernelGetModuleId(CpuContext& c) {
    result(c, kernel().main_module_id);
}

void sceKernelExitGame(CpuContext&) {
    std::printf("[kernel] sceKernelExitGame\n");
    std::fflush(stdout);
    Kernel& k = kernel();
    k.stop_requested = true;
    k.exit_current(0, false);
}

// Takes the request into the kernel; nothing of it stays on this stack, which is abandoned.
void record_exec_request(const CpuContext& c) {
    Kernel& k = kernel();
    k.next_program.path = read_guest_string(arg(c, 0), kTextLimit);
    if (const uint32_t parameters = arg(c, 1)) {
        const uint32_t length = checked_read32(parameters + 4);
        const uint32_t address = checked_read32(parameters + 8);
        // The length is tested before the range, so an oversized block is skipped instead of being
        // checked as a guest range.
        if (address != 0 && length <= kMaxExecArguments) {
            // The copy below goes through a raw host pointer, so the whole range has to be checked
            // first.
            check_guest_range(address, length);
            const uint8_t* bytes = guest_pointer(address);
            k.next_program.arguments.assign(bytes, bytes + length);
        }
    }
    std::printf("[kernel] sceKernelLoadExec(%s), %zu bytes of arguments\n",
                k.next_program.path.c_str(), k.next_program.arguments.size());
    std::fflush(stdout);
}

void sceKernelLoadExec(CpuContext& c) {
    // This has to return before exit_current, so that its temporary strings are destroyed before
    // the stack is abandoned.
    record_exec_request(c);
    Kernel& k = kernel();
    k.stop_requested = true;
    k.exit_current(0, false);
}

constexpr HleFunction kModuleFunctions[] = {
    {"sceKernelLoadModule", sceKernelLoadModule},
    {"sceKernelStartModule", sceKernelStartModule},
    {"sceKernelStopModule", do_nothing},
    {"sceKernelUnloadModule", do_nothing},
    {"sceKernelGetModuleId", sceKernelGetModuleId},
    {"sceKernelGetModuleIdByAddress", sceKernelGetModuleId},
    {"sceKernelExitGame", sceKernelExitGame},
    {"sceKernelLoadExec", sceKernelLoadExec},
};

}  // namespace

void register_module_functions() {
    register_table(kModuleFunctions);
}

}  // namespace psp::hle
