#pragma once
// The __sceSas functions: the game's SAS synthesisers, keyed by the guest address of their core
// structure, and their registration with the system-call gate.

#include <cstdint>

#include "audio/sas_mix.h"

namespace psp::hle {

inline constexpr uint32_t kSasErrorInvalidVoice = 0x80420010;

// The instance of core structure `core`, created with the defaults on first use and kept for the
// whole run.
SasInstance& sas_instance(uint32_t core);
// Drops every instance (for tests, which share one process).
void reset_sas_instances();

// The 27 __sceSas functions (handlers are named without the two leading underscores, which C++
// reserves); called by register_all.
void register_sas();

}  // namespace psp::hle
