#include "cpu/guest_runner.h"

#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "cpu/interpreter.h"

namespace psp {
namespace {

constexpr uint32_t kStackTop = 0x09F00000;

// The program ends through sceKernelExitGame; returning to the sentinel hands control back to
// the host once the call completes.
void stop_guest(CpuContext& context) { context.gpr[reg::ra] = kReturnSentinel; }

std::string g_output;

// Standard output of the program (sceIoWrite on any handle) is kept for the caller.
void capture_write(CpuContext& context) {
    const uint32_t buffer = context.gpr[reg::a1];
    const uint32_t size = context.gpr[reg::a2];
    if (!guest_range_valid(buffer, size)) {
        context.gpr[reg::v0] = 0x80010016;
        return;
    }
    g_output.append(reinterpret_cast<const char*>(guest_pointer(buffer)), size);
    context.gpr[reg::v0] = size;
}

}  // namespace

bool load_guest_program(const std::string& module_path, GuestProgram& program, std::string& error) {
    if (!place_guest_program(module_path, program, error)) return false;
    register_hle("sceKernelExitGame", stop_guest);
    register_hle("sceIoWrite", capture_write);
    return true;
}

std::string run_guest_program(const GuestProgram& program) {
    g_output.clear();
    CpuContext context;
    context.gpr[reg::sp] = kStackTop;
    run_guest(context, program.entry);
    return g_output;
}

}  // namespace psp
