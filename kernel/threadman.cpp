// The kernel's HLE families, registered together by the boot.

#include "kernel/kernel.h"

namespace psp::hle {

void register_threadman() {
    // Each family registers its own table; a new family adds its line here.
    constexpr void (*kFamilies[])() = {
        register_thread_functions,
        register_memory_functions,
        register_module_functions,
    };
    for (auto family : kFamilies) family();
}

}  // namespace psp::hle
