#pragma once
// Test support: boots a guest module under a kernel the way the program does (image reserved,
// main module record, "module_start" thread with the argument strings) and runs slices.

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/kernel.h"

namespace psp::hle {

struct TestRun {
    std::string output;  // what the program wrote with sceIoWrite
    SliceResult last = SliceResult::SliceDone;
    int slices = 0;
};

// Loads the module into guest memory and starts its first thread; argv[0] is the path.
bool boot_test_module(Kernel& kernel, const std::string& path, const std::vector<std::string>& args,
                      std::string& error);
// Runs slices of one vertical blank until the kernel stops or reports that every thread waits.
TestRun run_test_module(Kernel& kernel, int max_slices = 10000);

// The directory the guest modules of the build are written to.
std::string guest_module_path(const std::string& name);

}  // namespace psp::hle
