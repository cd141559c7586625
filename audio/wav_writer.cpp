/*
 * Turns interleaved 16-bit stereo samples into a WAV file, either whole or by extending one that
 * exists. write_wav builds the header and the little-endian samples in memory and hands both over
 * in a single replacing write. append_wav rebuilds the header it expects and compares it with the
 * file's: a mismatch falls back to write_wav, while a match adds data at the end and then rewrites
 * the header.
 */
#include "audio/wav_writer.h"

#include <array>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "formats/byte_order.h"
#include "formats/file_write.h"

namespace psp::hle {
namespace {

constexpr uint16_t kChannels = 2;
constexpr uint16_t kBlockAlign = 4;

std::vector<uint8_t> sample_bytes(std::span<const int16_t> samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        store_le16(bytes, 2 * i, static_cast<uint16_t>(samples[i]));
    }
    return bytes;
}

bool fits(uint64_t data_bytes) {
    return data_bytes <= kWavMaxDataBytes;
}

}  // namespace

// `out` must have room for 44 bytes. The length is not checked here: above 4294967259 the RIFF
// size would wrap, so callers test the total with fits before writing a header.
void wav_header(uint8_t* out, uint32_t data_bytes, uint32_t sample_rate) {
    std::span<uint8_t> header(out, kWavHeaderSize);
    std::memcpy(out, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so 44 - 8 = 36 header bytes are added to the
    // data.
    store_le32(header, 4, data_bytes + 36);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    store_le32(header, 16, 16);
    store_le16(header, 20, 1);  // PCM
    store_le16(header, 22, kChannels);
    store_le32(header, 24, sample_rate);
    store_le32(header, 28, sample_rate * kBlockAlign);
    store_le16(header, 32, kBlockAlign);
    store_le16(header, 34, 16);
    std::memcpy(out + 36, "data", 4);
    store_le32(header, 40, data_bytes);
}

bool write_wav(const std::filesystem::path& path, std::span<const int16_t> samples,
               uint32_t sample_rate) {
    // Widened before doubling, and checked before the cast to 32 bits below.
    const uint64_t data_bytes = uint64_t{samples.size()} * 2;
    if (!fits(data_bytes)) return false;
    std::vector<uint8_t> file(kWavHeaderSize);
    wav_header(file.data(), static_cast<uint32_t>(data_bytes), sample_rate);
    const std::vector<uint8_t> data = sample_bytes(samples);
    file.insert(file.end(), data.begin(), data.end());
    return write_file_replacing(path, file);
}

bool append_wav(const std::filesystem::path& path, std::span<const int16_t> samples,
                uint32_t sample_rate) {
    std::error_code ec;
    const uint64_t file_size = std::filesystem::file_size(path, ec);
    if (ec) return write_wav(path, samples, sample_rate);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::array<uint8_t, kWavHeaderSize> header{};
    if (!file.read(reinterpret_cast<char*>(header.data()), kWavHeaderSize)) {
        return write_wav(path, samples, sample_rate);
    }
    // Only a file exactly as this writer leaves it is continued.
    const uint32_t old_bytes = load_le32(header, 40);
    std::array<uint8_t, kWavHeaderSize> expected{};
    wav_header(expected.data(), old_bytes, sample_rate);
    // 2800 declared data bytes need a file of exactly 2844 bytes; one that is longer or cut short
    // is started anew.
    if (header != expected || file_size != kWavHeaderSize + uint64_t{old_bytes}) {
        file.close();
        return write_wav(path, samples, sample_rate);
    }
    const uint64_t total = uint64_t{old_bytes} + uint64_t{samples.size()} * 2;
    if (!fits(total)) return false;
    const std::vector<uint8_t> data = sample_bytes(samples);
    // The header read left the position at byte 44, and a file stream must be repositioned between
    // reading and writing.
    file.seekp(static_cast<std::streamoff>(file_size));
    file.write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    file.flush();
    if (!file) return false;
    // The sizes change only once the data is in the file.
    wav_header(expected.data(), static_cast<uint32_t>(total), sample_rate);
    file.seekp(0);
    file.write(reinterpret_cast<const char*>(expected.data()), kWavHeaderSize);
    file.flush();
    return static_cast<bool>(file);
}

}  // namespace psp::hle
