// The kernel's HLE families, registered together by the boot.

#include "kernel/callback.h"
#include "kernel/event_flag.h"
#include "kernel/fpl.h"
#include "kernel/interrupts.h"
#include "kernel/kernel.h"
#include "kernel/mailbox.h"
#include "kernel/semaphore.h"

namespace psp::hle {

void register_threadman() {
    // Each family registers its own table; a new family adds its line here.
    constexpr void (*kFamilies[])() = {
        register_thread_functions,
        register_memory_functions,
        register_module_functions,
        register_semaphore_functions,
        register_event_flag_functions,
        register_mailbox_functions,
        register_fpl_functions,
        register_callback_functions,
        register_interrupt_functions,
    };
    for (auto family : kFamilies) family();
}

}  // namespace psp::hle
