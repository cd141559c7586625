#include "audio/sas_vag.h"

#include <algorithm>

namespace psp::hle {
namespace {

// The standard PSX/PSP ADPCM predictor pairs, in 1/64.
constexpr int32_t kVagFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

}  // namespace

void decode_vag_samples(const uint8_t* block, int32_t& hist1, int32_t& hist2, int16_t* out) {
    const int filter = std::min(block[0] >> 4, 4);
    const int shift = block[0] & 0x0F;
    const int32_t c0 = kVagFilters[filter][0];
    const int32_t c1 = kVagFilters[filter][1];
    int32_t h1 = hist1;
    int32_t h2 = hist2;
    for (int i = 0; i < kVagBlockSamples; ++i) {
        const uint8_t byte = block[2 + i / 2];
        const uint32_t nibble = (i & 1) ? byte >> 4 : byte & 0x0F;
        // The nibble sits in the top four bits of a 16-bit word, so it carries its sign.
        const int32_t scaled = static_cast<int16_t>(static_cast<uint16_t>(nibble << 12)) >> shift;
        const int32_t s = std::clamp(scaled + ((c0 * h1 + c1 * h2) >> 6), -32768, 32767);
        out[i] = static_cast<int16_t>(s);
        h2 = h1;
        h1 = s;
    }
    hist1 = h1;
    hist2 = h2;
}

}  // namespace psp::hle
