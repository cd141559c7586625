#pragma once
// The sceUtility dialogs: save data, message dialog, on-screen keyboard, network configuration
// and game sharing, each with its InitStart, GetStatus, Update and ShutdownStart.

namespace psp::hle {

// Registers the 20 functions; every status starts at 0 again.
void register_utility();

}  // namespace psp::hle
