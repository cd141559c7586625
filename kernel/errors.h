#pragma once
// PSP error codes that the kernel's functions return in v0.

#include <cstdint>

namespace psp::hle {

// Creating a kernel object with a name pointer of 0 (the console's generic error); nothing is
// created. Any other name pointer outside guest memory stays the fatal guest fault.
inline constexpr uint32_t kErrorNoName = 0x80020001;
inline constexpr uint32_t kErrorIllegalArgument = 0x800200D2;
inline constexpr uint32_t kErrorUnknownId = 0x800200CB;
inline constexpr uint32_t kErrorNoFreeRange = 0x800200D9;
inline constexpr uint32_t kErrorNoMemory = 0x80020190;
inline constexpr uint32_t kErrorBadPriority = 0x80020193;
inline constexpr uint32_t kErrorUnknownThread = 0x80020198;
inline constexpr uint32_t kErrorNotDormant = 0x800201A4;
inline constexpr uint32_t kErrorWaitTimeout = 0x800201A8;
inline constexpr uint32_t kErrorThreadTerminated = 0x800201A9;

}  // namespace psp::hle
