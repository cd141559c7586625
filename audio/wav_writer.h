#pragma once
// The --wav recording: 16-bit stereo PCM in a RIFF/WAVE file with the plain 44-byte header.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace psp::hle {

inline constexpr size_t kWavHeaderSize = 44;
// The header's sizes are 32-bit, and the RIFF size adds 36 to the data length; the most whole
// stereo frames that still fit.
inline constexpr uint64_t kWavMaxDataBytes = (0xFFFFFFFFull - 36) / 4 * 4;
inline constexpr size_t kWavMaxSamples = static_cast<size_t>(kWavMaxDataBytes / 2);

// The 44-byte header for `data_bytes` of stereo 16-bit samples at `sample_rate`.
void wav_header(uint8_t* out, uint32_t data_bytes, uint32_t sample_rate);

// Writes the interleaved stereo samples as a new file, replacing any file at `path` only once the
// whole file is written. False (and nothing changed) on any error or when the samples do not fit
// the format's 32-bit sizes.
bool write_wav(const std::filesystem::path& path, std::span<const int16_t> samples,
               uint32_t sample_rate);

// Adds the samples to the end of a WAV file this writer made with the same rate, updating the
// header's sizes; a missing file, or one of another layout, is written anew as write_wav does.
// False on any error or when the whole would not fit the format; a failed append leaves the
// earlier recording readable with its old sizes.
bool append_wav(const std::filesystem::path& path, std::span<const int16_t> samples,
                uint32_t sample_rate);

}  // namespace psp::hle
