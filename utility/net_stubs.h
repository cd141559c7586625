#pragma once
// The network, ad-hoc and wireless functions: there is no network, so the game finds no partner
// and plays alone. Nothing is sent or received.

#include <array>
#include <cstdint>

namespace psp::hle {

// A locally administered address: 02:00 and the game code "TSR2".
inline constexpr std::array<uint8_t, 6> kConsoleEtherAddress = {0x02, 0x00, 'T', 'S', 'R', '2'};

inline constexpr uint32_t kErrorAdhocPdpUnavailable = 0x80410712;
inline constexpr uint32_t kErrorAdhocctlUnavailable = 0x80410B08;

// Registers the 43 functions and starts the handler and matching ids at 1 again.
void register_net();

}  // namespace psp::hle
