#pragma once
// The sceFont functions that the game calls, registered with the system-call gate.

#include <cstdint>

namespace psp::hle {

// Unknown font handles and null record pointers; also written for a handle that cannot be had.
inline constexpr uint32_t kFontError = 0x80460001;
inline constexpr uint32_t kFontHandleSize = 256;
inline constexpr uint32_t kFontInfoRecordSize = 264;
inline constexpr uint32_t kCharInfoRecordSize = 60;

// The sceFont family (13 names); called by register_all.
void register_fonts();

}  // namespace psp::hle
