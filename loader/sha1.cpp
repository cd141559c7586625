/*
 * Computes SHA-1 over a complete span of bytes in one call. Whole 64-byte blocks are hashed
 * straight from the input; the remainder is padded in a local buffer and hashed last. Blocks must
 * go through the state in message order, because each one starts from the hash the previous one
 * left.
 */
#include "loader/sha1.h"

#include <cstddef>

namespace psp {
namespace {

constexpr uint32_t rotl(uint32_t x, int n) {
    // n must lie in 1..31, since shifting a 32-bit value by 32 is undefined; the calls here pass
    // 1, 5 and 30.
    return (x << n) | (x >> (32 - n));
}

struct Sha1State {
    std::array<uint32_t, 5> h{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

    void block(const uint8_t* p) {
        std::array<uint32_t, 80> w{};
        for (int t = 0; t < 16; ++t) {
            // SHA-1 takes its words most significant byte first, whatever the byte order of the
            // host.
            w[t] = uint32_t(p[4 * t]) << 24 | uint32_t(p[4 * t + 1]) << 16 |
                   uint32_t(p[4 * t + 2]) << 8 | uint32_t(p[4 * t + 3]);
        }
        for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999u;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1u;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDCu;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6u;
            }
            const uint32_t temp = rotl(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = temp;
        }
        // Adding to the old hash, not replacing it, chains this block to those before it.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
};

}  // namespace

Sha1Digest sha1(std::span<const uint8_t> bytes) {
    Sha1State state;
    const size_t whole = bytes.size() / 64 * 64;
    for (size_t i = 0; i < whole; i += 64) state.block(bytes.data() + i);

    // The tail, the 0x80 marker and the 64-bit bit length fill one or two final blocks.
    std::array<uint8_t, 128> tail{};
    const size_t rest = bytes.size() - whole;
    for (size_t i = 0; i < rest; ++i) tail[i] = bytes[whole + i];
    tail[rest] = 0x80;
    // The marker and the length take 9 bytes: a rest of 55 fills 64 exactly, while 56 would need
    // 65 and so spills into a second block.
    const size_t tail_size = rest < 56 ? 64 : 128;
    const uint64_t bit_length = uint64_t(bytes.size()) * 8;
    // The length goes in big-endian, written backwards from the last byte of the final block.
    for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = uint8_t(bit_length >> (8 * i));
    for (size_t i = 0; i < tail_size; i += 64) state.block(tail.data() + i);

    Sha1Digest digest{};
    for (size_t i = 0; i < 5; ++i) {
        for (size_t j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(state.h[i] >> (24 - 8 * j));
    }
    return digest;
}

std::string sha1_hex(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(40);
    for (uint8_t b : sha1(bytes)) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace psp
