/*
 * Builds PSMF files in memory and the access units that go into them. `write_psmf` merges video
 * and audio units by time stamp and hands them to `PackWriter`, which cuts them into PES packets
 * and fills each 2048-byte pack exactly. The stream size goes into the header last, once the final
 * pack has been padded. `split_access_units` and `silent_atrac_unit` produce units that can serve
 * as input.
 */
#include "movie/psmf_writer.h"

#include <algorithm>
#include <optional>

#include "movie/atrac_decoder.h"
#include "movie/ps_demuxer.h"

namespace psp::hle {
namespace {

constexpr size_t kStreamStart = 0x800;
constexpr size_t kPackHeaderBytes = 14;
// A padding packet needs four start code bytes and two length bytes, so a smaller gap cannot be
// filled with one.
constexpr size_t kPaddingMinimum = 6;
constexpr uint8_t kVideoId = 0xE0;
constexpr uint8_t kAudioId = 0xBD;
constexpr uint32_t kAtracFrameField = 0x5C;  // 0x5C * 8 + 8 = 744 payload bytes

void put_be16(Bytes& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}
void put_be32(Bytes& out, size_t at, uint32_t value) {
    put_be16(out, at, value >> 16);
    put_be16(out, at + 2, value);
}

void append_stamp(Bytes& out, int prefix, int64_t t) {
    out.push_back(static_cast<uint8_t>(prefix << 4 | ((t >> 30) & 7) << 1 | 1));
    out.push_back(static_cast<uint8_t>(t >> 22));
    out.push_back(static_cast<uint8_t>(((t >> 15) & 0x7F) << 1 | 1));
    out.push_back(static_cast<uint8_t>(t >> 7));
    out.push_back(static_cast<uint8_t>((t & 0x7F) << 1 | 1));
}

class PackWriter {
  public:
    explicit PackWriter(Bytes& out) : out_(out) {}

    // Writes the unit as PES packets; the first carries its time stamps.
    void unit(uint8_t id, std::span<const uint8_t> data, int64_t pts, std::optional<int64_t> dts) {
        size_t done = 0;
        bool first = true;
        while (done < data.size()) {
            // Nine fixed bytes, then 5 bytes for each stamp on the first packet, then 4 for the
            // audio sub-stream header.
            const size_t header = 9 + (first ? (dts ? 10 : 5) : 0) + (id == kAudioId ? 4 : 0);
            // Demands space for at least one payload byte, so that each turn of the loop makes
            // progress.
            if (room() < header + 1 + kPaddingMinimum) close_pack();
            if (used_ == 0) open_pack();
            size_t chunk = std::min(data.size() - done, room() - header);
            size_t stuffing = 0;
            const size_t left = room() - header - chunk;
            // A gap of 1 to 5 bytes is too small for a padding packet, so it becomes stuffing in
            // this packet's header. A 2012-byte video unit with both stamps in a new pack leaves
            // 2034 - 19 - 2012 = 3 bytes, and 3 stuffing bytes fill the pack.
            if (left > 0 && left < kPaddingMinimum) stuffing = left;
            pes(id, data.subspan(done, chunk), first ? std::optional(pts) : std::nullopt,
                first ? dts : std::nullopt, stuffing);
            done += chunk;
            first = false;
        }
    }

    void finish() {
        if (used_ > 0) close_pack();
    }

  private:
    size_t room() const {
        // With no pack open, the pack header still to come is already subtracted, so the result is
        // the same before and after `open_pack`.
        return used_ == 0 ? kMpegPacketBytes - kPackHeaderBytes : kMpegPacketBytes - used_;
    }

    void open_pack() {
        const uint8_t pack[kPackHeaderBytes] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8};
        out_.insert(out_.end(), pack, pack + kPackHeaderBytes);
        used_ = kPackHeaderBytes;
    }

    // Fills the rest of the pack with a padding packet.
    void close_pack() {
        if (used_ == 0) return;
        const size_t left = kMpegPacketBytes - used_;
        if (left > 0) {
            const size_t start = out_.size();
            out_.resize(start + left, 0xFF);
            out_[start] = 0;
            out_[start + 1] = 0;
            out_[start + 2] = 1;
            out_[start + 3] = 0xBE;
            // `left` is at least 6 here because `unit` turns smaller gaps into stuffing; otherwise
            // this subtraction would wrap around.
            put_be16(out_, start + 4, static_cast<uint32_t>(left - 6));
        }
        used_ = 0;
    }

    void pes(uint8_t id, std::span<const uint8_t> payload, std::optional<int64_t> pts,
             std::optional<int64_t> dts, size_t stuffing) {
        Bytes packet = {0, 0, 1, id, 0, 0, 0x81, 0, 0};
        if (pts) {
            packet[7] = dts ? 0xC0 : 0x80;
            append_stamp(packet, dts ? 3 : 2, *pts);
            if (dts) append_stamp(packet, 1, *dts);
        }
        packet.insert(packet.end(), stuffing, 0xFF);
        // Must be set before the sub-stream header is added: it counts the stamps and stuffing,
        // but not those four bytes.
        packet[8] = static_cast<uint8_t>(packet.size() - 9);
        if (id == kAudioId) packet.insert(packet.end(), {0, 0xFF, 0xFF, 0xFF});
        packet.insert(packet.end(), payload.begin(), payload.end());
        put_be16(packet, 4, static_cast<uint32_t>(packet.size() - 6));
        out_.insert(out_.end(), packet.begin(), packet.end());
        used_ += packet.size();
        // A pack filled to the last byte counts as closed, so the next unit opens a new one and no
        // padding is written.
        if (used_ == kMpegPacketBytes) used_ = 0;
    }

    Bytes& out_;
    // Bytes in the open pack, its header included; 0 means that no pack is open.
    size_t used_ = 0;
};

}  // namespace

std::vector<Bytes> split_access_units(std::span<const uint8_t> stream) {
    std::vector<Bytes> units;
    size_t start = find_delimiter(stream, 0);
    while (start < stream.size()) {
        // A delimiter takes at least four bytes, so starting four further on skips the unit's own
        // one and stays inside the stream. With no other delimiter the end is the stream's size,
        // which also ends the loop.
        const size_t end = find_delimiter(stream, start + 4);
        units.emplace_back(stream.begin() + static_cast<ptrdiff_t>(start),
                           stream.begin() + static_cast<ptrdiff_t>(end));
        start = end;
    }
    return units;
}

// The frame holds one channel unit (mono, or stereo for two channels) with a single quantisation
// unit of word length 0, the mute flag set, and no window shape, gain, tone or noise data,
// followed by the terminator; the rest of the frame is zero.
Bytes silent_atrac_unit(int channels) {
    Bytes unit(kAtracHeaderBytes + 744, 0);
    unit[0] = 0x0F;
    unit[1] = 0xD0;
    unit[2] = static_cast<uint8_t>(channels << 2);
    unit[3] = kAtracFrameField;
    size_t bit = kAtracHeaderBytes * 8;
    // Writes the highest bit first, starting right after the 8-byte header. It only sets ones, so
    // it relies on the buffer being zeroed. For two channels the 29 bits come out as 20 80 00 18.
    const auto put = [&](uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i, ++bit) {
            if ((value >> i) & 1) unit[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
    };
    const bool stereo = channels == 2;
    put(0, 1);                                         // start bit
    put(stereo ? 1 : 0, 2);                            // channel unit type
    put(0, 5);                                         // quantisation units - 1
    put(1, 1);                                         // mute
    for (int c = 0; c < channels; ++c) put(0, 2 + 3);  // word lengths: constant coding, 0
    if (stereo) put(0, 2);                             // no channel swapping, no negation
    for (int c = 0; c < channels; ++c) put(0, 1);      // window shapes
    for (int c = 0; c < channels; ++c) put(0, 1);      // gain control
    put(0, 1);                                         // tones
    put(0, 1);                                         // noise
    put(3, 2);                                         // terminator
    return unit;
}

Bytes write_psmf(const MovieContent& movie) {
    Bytes out(kStreamStart, 0);
    std::copy_n("PSMF0015", 8, out.begin());
    put_be32(out, 8, static_cast<uint32_t>(kStreamStart));
    put_be16(out, 128, 2);
    out[130] = kVideoId;
    // The size is stored in units of 16 pixels in one byte, so each dimension should be a multiple
    // of 16 and at most 4080.
    out[130 + 12] = static_cast<uint8_t>(movie.width / 16);
    out[130 + 13] = static_cast<uint8_t>(movie.height / 16);
    out[146] = kAudioId;

    PackWriter packs(out);
    size_t v = 0, a = 0;
    while (v < movie.video.size() || a < movie.audio.size()) {
        const int64_t video_pts = kTestMovieFirstPts + kVideoPtsStep * static_cast<int64_t>(v);
        const int64_t audio_pts = kTestMovieFirstPts + kTestAudioPtsStep * static_cast<int64_t>(a);
        // Takes the unit with the lower stamp, video first when they are equal, and whatever is
        // left once one list runs out. The order starts with video 90000, audio 90000, video
        // 93003, audio 94180.
        if (a >= movie.audio.size() || (v < movie.video.size() && video_pts <= audio_pts)) {
            packs.unit(kVideoId, movie.video[v++], video_pts, video_pts);
        } else {
            packs.unit(kAudioId, movie.audio[a++], audio_pts, std::nullopt);
        }
    }
    packs.finish();
    // Has to follow `finish`, whose padding is part of the size.
    put_be32(out, 12, static_cast<uint32_t>(out.size() - kStreamStart));
    return out;
}

}  // namespace psp::hle
