#pragma once
// The sceAudio functions that the game calls, registered with the system-call gate.

namespace psp::hle {

// The sceAudio family (17 names); called by register_all.
void register_audio();

}  // namespace psp::hle
