#pragma once
// One movie the game plays through sceMpeg: its demultiplexer, the access units waiting to be
// decoded, the two decoders and the counts for the closing log line.

#include <cstdint>
#include <deque>
#include <vector>

#include "movie/atrac_decoder.h"
#include "movie/h264_decoder.h"
#include "movie/picture.h"
#include "movie/ps_demuxer.h"

namespace psp::hle {

inline constexpr size_t kMaxQueuedAudioUnits = 8;

struct MpegStream {
    uint32_t ring_buffer = 0;  // guest address of the ring buffer record, 0 if none
    PsDemuxer demux;
    std::deque<std::vector<uint8_t>> video_aus;
    std::deque<std::vector<uint8_t>> audio_aus;  // at most 8; a ninth drops the oldest
    H264Decoder h264;
    AtracDecoder atrac;
    Picture picture;
    uint64_t video_au_count = 0;
    uint64_t picture_count = 0;
    uint64_t audio_au_count = 0;
};

}  // namespace psp::hle
