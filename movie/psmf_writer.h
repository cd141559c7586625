#pragma once
// Test movies: a PSMF file written from an H.264 elementary stream and ATRAC3plus frames, laid
// out as the demultiplexer reads it (a header, then 2048-byte packs of PES packets), and
// ATRAC3plus frames built bit by bit.

#include <cstdint>
#include <span>
#include <vector>

namespace psp::hle {

using Bytes = std::vector<uint8_t>;

inline constexpr int64_t kTestMovieFirstPts = 90000;
inline constexpr int64_t kTestAudioPtsStep = 4180;

// The access units of an Annex B stream, each starting at its access-unit delimiter (with a
// zero byte before its start code when there is one); bytes before the first are dropped.
std::vector<Bytes> split_access_units(std::span<const uint8_t> stream);

// A silent ATRAC3plus access unit (8-byte header and a 744-byte frame) for 1 or 2 channels.
Bytes silent_atrac_unit(int channels);

struct MovieContent {
    std::vector<Bytes> video;  // PTS first + 3003 * i
    std::vector<Bytes> audio;  // PTS first + 4180 * i
    int width = 480;
    int height = 272;
};

// The PSMF file: the program stream starts at 0x800.
Bytes write_psmf(const MovieContent& movie);

}  // namespace psp::hle
