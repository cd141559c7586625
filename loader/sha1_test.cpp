/*
 * Checks the hash against known digests, with extra lengths where the padding changes shape, and
 * checks that a NID is taken from the front of the digest in little-endian order.
 */
#include "loader/sha1.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string_view>
#include <vector>

#include "loader/nid.h"

namespace psp {
namespace {

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The empty message hashes a block of nothing but padding; the last message is 56 bytes long, the
// shortest that needs two padding blocks.
TEST(Sha1, StandardVectors) {
    struct Case {
        std::string_view message;
        std::string_view digest;
    };
    const Case cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha1_hex(bytes_of(c.message)), c.digest) << c.message;
}

TEST(Sha1, MillionA) {
    // 1000000 is 15625 * 64, so the tail holds no message bytes and the final block is only
    // padding.
    const std::vector<uint8_t> a(1000000, 'a');
    EXPECT_EQ(sha1_hex(a), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Lengths around the 56-byte point where the length field no longer fits the last block.
TEST(Sha1, PaddingBoundaries) {
    struct Case {
        size_t length;
        std::string_view digest;
    };
    // 55 pads within one block, 56 and 63 need two, and 64 leaves an empty tail. 119 and 120
    // repeat the 55 and 56 cases after one whole block.
    const Case cases[] = {
        {55, "8ae2d46729cfe68ff927af5eec9c7d1b66d65ac2"},
        {56, "636e2ec698dac903498e648bd2f3af641d3c88cb"},
        {63, "6d942da0c4392b123528f2905c713a3ce28364bd"},
        {64, "c6138d514ffa2135bfce0ed0b8fac65669917ec7"},
        {65, "69bd728ad6e13cd76ff19751fde427b00e395746"},
        {119, "41c89d06001bab4ab78736b44efe7ce18ce6ae08"},
        {120, "d3dbd653bd8597b7475321b60a36891278e6a04a"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> message(c.length);
        // Bytes counting up from 0 differ at each position, so a misplaced or repeated byte
        // changes the digest.
        std::iota(message.begin(), message.end(), uint8_t{0});
        EXPECT_EQ(sha1_hex(message), c.digest) << c.length;
    }
}

TEST(Sha1, DigestBytesMatchHex) {
    const Sha1Digest d = sha1(bytes_of("abc"));
    EXPECT_EQ(d[0], 0xA9);
    EXPECT_EQ(d[19], 0x9D);
}

TEST(Nid, IsLittleEndianFirstFourDigestBytes) {
    // SHA-1("sceKernelCreateThread") begins e6 8d 6d 44.
    const Sha1Digest d = sha1(bytes_of("sceKernelCreateThread"));
    // Put together by hand, so that the expected value does not depend on the helper nid_of uses.
    const uint32_t from_digest =
        uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
    EXPECT_EQ(nid_of("sceKernelCreateThread"), from_digest);
    EXPECT_EQ(nid_of("sceKernelCreateThread"), 0x446D8DE6u);
}

}  // namespace
}  // namespace psp
