/*
 * Checks both checksums in three ways: against fixed values for short texts, against themselves
 * when a text is split over two calls, and against zlib for long inputs. The split test compares
 * with the same values that the table holds for the whole sentence.
 */
#include "formats/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string_view>
#include <vector>

namespace psp {
namespace {

const uint8_t* bytes_of(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

struct KnownSum {
    std::string_view text;
    uint32_t crc;
    uint32_t adler;
};

TEST(Checksums, KnownValues) {
    // The empty text must return the start values, 0 for CRC-32 and 1 for Adler-32.
    const KnownSum cases[] = {
        {"", 0x00000000, 0x00000001},
        {"a", 0xE8B7BE43, 0x00620062},
        {"abc", 0x352441C2, 0x024D0127},
        {"123456789", 0xCBF43926, 0x091E01DE},
        {"Wikipedia", 0xADAAC02E, 0x11E60398},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339, 0x5BDC0FDA},
        {"IEND", 0xAE426082, 0x02D70121},
    };
    for (const KnownSum& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(crc32_update(bytes_of(c.text), c.text.size(), 0), c.crc);
        EXPECT_EQ(adler32(bytes_of(c.text), c.text.size()), c.adler);
    }
}

TEST(Checksums, RunningValueEqualsOneCall) {
    const std::string_view text = "The quick brown fox jumps over the lazy dog";
    // Both ends are included, so an empty first or second call must leave the running value
    // unchanged.
    for (size_t split = 0; split <= text.size(); ++split) {
        uint32_t crc = crc32_update(bytes_of(text), split, 0);
        crc = crc32_update(bytes_of(text) + split, text.size() - split, crc);
        EXPECT_EQ(crc, 0x414FA339u) << split;
        uint32_t adler = adler32(bytes_of(text), split);
        adler = adler32(bytes_of(text) + split, text.size() - split, adler);
        EXPECT_EQ(adler, 0x5BDC0FDAu) << split;
    }
}

// All-0xFF data drives Adler-32's sums fastest towards overflow; lengths around its reduction
// interval (5552) and a large one catch a late modulo.
TEST(Checksums, LongInputsAgreeWithZlib) {
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (size_t length : {5551u, 5552u, 5553u, 11104u, 1u << 20}) {
        std::vector<uint8_t> ones(length, 0xFF);
        std::vector<uint8_t> noise(length);
        for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
        for (const auto* data : {&ones, &noise}) {
            SCOPED_TRACE(length);
            const auto n = static_cast<uInt>(data->size());
            // The leading :: picks zlib's function; without it the name means the one in psp,
            // which would be compared with itself.
            EXPECT_EQ(adler32(data->data(), data->size()), ::adler32(1, data->data(), n));
            EXPECT_EQ(crc32_update(data->data(), data->size(), 0), ::crc32(0, data->data(), n));
        }
    }
}

}  // namespace
}  // namespace psp
