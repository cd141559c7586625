#pragma once
// Runs a whole guest program module the way the benchmark and the differential tests need it:
// through the real loader and the interpreter, with its standard output captured and
// sceKernelExitGame returning to the host. Compiled into each program that uses it, so that the
// benchmark's counting build can pair it with its own copy of the processor library.

#include <string>

#include "cpu/module_placement.h"

namespace psp {

// Reads and loads the module, copies it into guest memory and decodes its code. False with a
// reason in `error` when any step fails.
bool load_guest_program(const std::string& module_path, GuestProgram& program, std::string& error);

// One complete run from the module's entry; returns what the program wrote with sceIoWrite.
std::string run_guest_program(const GuestProgram& program);

}  // namespace psp
