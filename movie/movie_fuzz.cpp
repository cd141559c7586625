// A movie file from outside: the PSMF header, then its program stream (or, without the magic,
// the whole input as a program stream) cut into packets, demultiplexed, cut into access units
// and decoded. Only the first few pictures are decoded: the decoder is FFmpeg's, and the
// demultiplexer is what this target explores.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "movie/atrac_decoder.h"
#include "movie/h264_decoder.h"
#include "movie/ps_demuxer.h"
#include "movie/psmf.h"

namespace {
constexpr int kPicturesDecoded = 3;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace psp::hle;
    std::span<const uint8_t> stream(data, size);
    if (const auto header = parse_psmf_header(stream)) {
        const size_t start = std::min<size_t>(header->stream_offset, size);
        stream = stream.subspan(start, std::min<size_t>(header->stream_size, size - start));
    }
    PsDemuxer demux;
    H264Decoder h264;
    AtracDecoder atrac;
    Picture picture;
    std::array<uint8_t, kAtracBlockBytes> pcm;
    int pictures = 0;
    for (size_t at = 0; at < stream.size(); at += kMpegPacketBytes) {
        demux.push(stream.subspan(at, std::min<size_t>(kMpegPacketBytes, stream.size() - at)));
        if (at + kMpegPacketBytes >= stream.size()) demux.end_of_stream = true;
        while (auto unit = demux.cut_video()) {
            if (pictures++ < kPicturesDecoded) h264.decode(unit->bytes, unit->pts, picture);
        }
        while (auto unit = demux.cut_audio()) atrac.decode(unit->bytes, pcm);
    }
    h264.drain(picture);
    return 0;
}
