#pragma once
// SHA-1 (FIPS 180-4): module fingerprints and the NIDs of system functions.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace psp {

using Sha1Digest = std::array<uint8_t, 20>;

Sha1Digest sha1(std::span<const uint8_t> bytes);
// 40 lower-case hexadecimal digits.
std::string sha1_hex(std::span<const uint8_t> bytes);

}  // namespace psp
