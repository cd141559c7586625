#pragma once
// PSP ADPCM (VAG): 16-byte blocks of 28 four-bit samples with a predictor filter and a shift.

#include <cstdint>

namespace psp::hle {

inline constexpr uint32_t kVagBlockBytes = 16;
inline constexpr int kVagBlockSamples = 28;

// Flags byte (byte 1) of a block.
inline constexpr uint8_t kVagLoopEnd = 0x01;
inline constexpr uint8_t kVagLoopStart = 0x04;
inline constexpr uint8_t kVagEndMarker = 0x07;  // the whole byte, not a bit

// Decodes the 28 samples of `block` into `out`, carrying the predictor history (newest in
// hist1). Filter numbers above 4 use filter 4.
void decode_vag_samples(const uint8_t* block, int32_t& hist1, int32_t& hist2, int16_t* out);

}  // namespace psp::hle
