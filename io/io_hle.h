#pragma once
// The file and UMD drive functions that the game calls, registered with the system-call gate.

#include <filesystem>

#include "io/file_system.h"

namespace psp::hle {

// The process-wide table of open files behind the sceIo functions. Its disc and verbose log
// follow the session's kernel at every call.
FileSystem& file_system();

// The memory stick's host folder; program_dir()/"memstick" until the start-up sets it. The
// folder itself is created when first needed.
void set_memstick_root(const std::filesystem::path& root);
const std::filesystem::path& memstick_root();

void register_io_functions();   // the sceIo family (19 names)
void register_umd_functions();  // the sceUmd family (14 names)
// Both families; called by register_all.
void register_io();

}  // namespace psp::hle
