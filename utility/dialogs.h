#pragma once
// The message dialog, the on-screen keyboard, network configuration and game sharing: nothing is
// drawn on the PSP's screen; each answers at once inside its InitStart.

#include <cstdint>
#include <string>

namespace psp::hle {

inline constexpr uint32_t kOskMaxFields = 16;
inline constexpr uint32_t kOskCancelled = 1;
inline constexpr uint32_t kOskEntered = 2;
// Network configuration and game sharing never complete.
inline constexpr uint32_t kUtilityNotCompleted = 1;

// The work of each InitStart on its parameter block; the result for the block.
uint32_t show_message(uint32_t block);
uint32_t run_keyboard(uint32_t block);
uint32_t not_completed(uint32_t block);

// A 16-bit string from guest memory, up to `limit` characters or a zero one; address 0 reads as
// empty.
std::u16string read_guest_u16string(uint32_t address, size_t limit);

}  // namespace psp::hle
