#pragma once
// A module file made runnable without the kernel: loaded, copied into guest memory at the usual
// load address and its code decoded. The benchmark, the differential tests and the kernel's
// test boot all start their guest programs this way.

#include <cstdint>
#include <string>

namespace psp {

struct GuestProgram {
    uint32_t entry = 0;
    uint32_t gp = 0;
    uint32_t load_address = 0;
    uint64_t size = 0;  // bytes of the image in guest memory
};

// False with a reason in `error` when the file cannot be read, is no loadable module, does not
// fit into guest memory or its code cannot be decoded. Registers no system functions.
bool place_guest_program(const std::string& module_path, GuestProgram& program,
                         std::string& error);

}  // namespace psp
