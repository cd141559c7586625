#pragma once
// Test support: a file's bytes, and little-endian 16-bit samples read out of them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "formats/byte_order.h"

namespace psp::hle::test_support {

inline std::vector<uint8_t> bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The samples stored from byte `offset` on.
inline std::vector<int16_t> samples_of(const std::vector<uint8_t>& bytes, size_t offset = 0) {
    std::vector<int16_t> samples(bytes.size() > offset ? (bytes.size() - offset) / 2 : 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(load_le16(bytes, offset + 2 * i));
    }
    return samples;
}

}  // namespace psp::hle::test_support
