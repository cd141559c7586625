#pragma once
// Checksums shared by the PNG, zlib and ZIP writers.

#include <cstddef>
#include <cstdint>

namespace psp {

// Standard CRC-32 (reflected polynomial 0xEDB88320). The running value is complemented on entry
// and on exit, so a first call passes 0 and later calls pass the previous result.
uint32_t crc32_update(const uint8_t* bytes, size_t length, uint32_t crc);

// Adler-32 of zlib streams. A first call passes 1 (the default); later calls pass the previous
// result.
uint32_t adler32(const uint8_t* bytes, size_t length, uint32_t adler = 1);

}  // namespace psp
