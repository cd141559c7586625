/*
 * Computes CRC-32 byte by byte through a 256-entry table that is built on first use, and Adler-32
 * as two running sums. Both take an earlier result, so data can be summed in pieces.
 */
#include "formats/crc32.h"

#include <array>

namespace psp {

namespace {

using CrcTable = std::array<uint32_t, 256>;

const CrcTable& crc_table() {
    static const CrcTable table = [] {
        CrcTable t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // One step per bit, lowest first, so that one lookup later replaces eight steps.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

constexpr uint32_t kAdlerModulus = 65521;
// The largest run of bytes whose sums cannot overflow 32 bits before the modulo is taken.
constexpr size_t kAdlerRun = 5552;

}  // namespace

uint32_t crc32_update(const uint8_t* bytes, size_t length, uint32_t crc) {
    const CrcTable& table = crc_table();
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t adler32(const uint8_t* bytes, size_t length, uint32_t adler) {
    // From the start value 1, the text "a" (97) makes both sums 98, or 0x62, and the result
    // 0x00620062.
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
    while (length > 0) {
        size_t run = length < kAdlerRun ? length : kAdlerRun;
        length -= run;
        for (; run > 0; --run) {
            a += *bytes++;
            b += a;
        }
        a %= kAdlerModulus;
        b %= kAdlerModulus;
    }
    return (b << 16) | a;
}

}  // namespace psp
