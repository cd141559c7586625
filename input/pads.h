#pragma once
// The host's pads: the first SDL game controller stands for the Xbox-style pad, the first SDL
// joystick that is not a game controller for the other joystick.

#include "input/bindings.h"

namespace psp {

// Fills pad_buttons, joy_buttons, both present flags, direct_bits and the stick from the
// devices; leaves the keys untouched. A missing or failing device is dropped and looked for
// again at the next scan, two seconds on.
void poll_pads(InputSample& sample);
// Closes the devices in use and forgets them, so the next poll scans afresh.
void close_pads();

}  // namespace psp
