/*
 * Boots a guest program for tests and gathers what it writes into one string. boot_test_module
 * places the image, takes its range out of user memory, registers the HLE functions and hooks, and
 * starts the first thread with its argument strings. run_test_module then drives the kernel slice
 * by slice and hands back the text. The two share g_output, which a boot empties and capture_write
 * extends, so the boot has to come first.
 */
#include "kernel/test_boot.h"

#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "cpu/module_placement.h"
#include "kernel/call_guest.h"
#include "kernel/hle_table.h"
#include "testing/build_dir.h"

namespace psp::hle {
namespace {

constexpr uint32_t kMainPriority = 0x20;
constexpr uint32_t kMainStackSize = 0x40000;

std::string g_output;

// Argument 0 is not looked at, so writes to different descriptors end up in one string in call
// order. The range is checked before the pointer is formed, and success reports the full size as
// written.
void capture_write(CpuContext& c) {
    const uint32_t buffer = arg(c, 1);
    const uint32_t size = arg(c, 2);
    if (!guest_range_valid(buffer, size)) return result(c, 0x80010016);
    g_output.append(reinterpret_cast<const char*>(guest_pointer(buffer)), size);
    result(c, size);
}

}  // namespace

std::string guest_module_path(const std::string& name) {
    return (test::build_dir() / "guest" / name).string();
}

bool boot_test_module(Kernel& kernel, const std::string& path, const std::vector<std::string>& args,
                      std::string& error) {
    GuestProgram module;
    if (!place_guest_program(path, module, error)) return false;
    // The image leaves the free list before the argument block is allocated, so that block cannot
    // land on top of the code.
    kernel.reserve_range(module.load_address, module.size, path);
    reserve_interrupt_stacks(kernel);

    register_threadman();
    register_hle("sceIoWrite", capture_write);
    install_hooks(nullptr, [](CpuContext&) {
        if (Kernel* k = kernel_or_null()) k->after_system_call();
    });
    g_output.clear();

    auto main_module = std::make_unique<FakeModule>();
    main_module->name = path;
    kernel.main_module_id = kernel.add_object(std::move(main_module)).id;
    kernel.callback_gp = module.gp;

    // Each string keeps its terminator, and the total becomes the thread's argument size: path
    // "a.prx" with one argument "x" gives 6 + 2 = 8 bytes.
    std::string block = path + '\0';
    for (const std::string& a : args) block += a + '\0';
    MemBlock* arguments = kernel.alloc_block(block.size(), false, "module args", std::nullopt, 256);
    Thread* thread = kernel.create_thread("module_start", module.entry, kMainPriority,
                                          kMainStackSize, 0, module.gp);
    if (!arguments || !thread) {
        error = "no user memory for the first thread";
        return false;
    }
    copy_to_guest(arguments->address, block.data(), block.size());
    if (kernel.start_thread(*thread, static_cast<uint32_t>(block.size()), arguments->address) !=
        0) {
        error = "cannot start the first thread";
        return false;
    }
    return true;
}

TestRun run_test_module(Kernel& kernel, int max_slices) {
    TestRun run;
    // The slice that ends the run is counted too. If `last` is still SliceDone on return, the run
    // used up max_slices.
    while (run.slices < max_slices) {
        ++run.slices;
        run.last = kernel.run_slice(kVblankPeriodUs);
        if (run.last != SliceResult::SliceDone) break;
    }
    run.output = g_output;
    return run;
}

}  // namespace psp::hle
