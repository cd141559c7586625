#pragma once
// The one place that fills the system-call table with every family of HLE functions.

namespace psp {

// Registers every HLE function, family by family, in a fixed order (a later family may replace
// an earlier one's entry for the same name).
void register_all();

}  // namespace psp
