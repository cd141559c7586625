#pragma once
// Loads the benchmark's guest workload module and runs it through the interpreter.

#include <cstdint>
#include <string>

#include "cpu/cpu_context.h"

namespace psp::bench {

struct Workload {
    uint32_t entry = 0;
};

// Reads and loads the module, copies it into guest memory and decodes its code. False with a
// reason in `error` when any step fails.
bool prepare_workload(const std::string& module_path, Workload& workload, std::string& error);

// One complete run of the workload's main; returns what it printed.
std::string run_workload(const Workload& workload);

}  // namespace psp::bench
