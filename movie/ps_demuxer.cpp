/*
 * Splits an MPEG program stream, pushed in pieces of any size, into video and audio bytes and cuts
 * both into access units. push appends to input_, and parse takes the packets that are complete,
 * with take_pes queueing payloads and time stamps. cut_video and cut_audio then give one unit per
 * call, or nothing while its end is unknown. Stamps are matched to units by stream offset, which
 * is the bytes already dropped plus the position in the buffer, so whatever removes bytes from the
 * front must also raise video_taken_ or audio_taken_.
 */
#include "movie/ps_demuxer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "movie/atrac_decoder.h"

namespace psp::hle {
namespace {

constexpr uint8_t kPackHeader = 0xBA;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kVideoStream = 0xE0;
constexpr uint8_t kPrivateStream1 = 0xBD;
constexpr size_t kPackHeaderBytes = 14;
constexpr int kDelimiterNal = 9;
// A start code and a zero byte before it may still be completed by the next packet.
constexpr size_t kStartCodeTail = 4;

// Reads three bytes unchecked; the caller makes sure they exist.
bool start_code_at(const std::vector<uint8_t>& b, size_t i) {
    return b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

// The 33-bit time stamp in the five bytes at `p`, marker bits skipped.
int64_t time_stamp(const uint8_t* p) {
    // The parts hold 3 + 8 + 7 + 8 + 7 = 33 bits, highest first. Bytes 21 00 05 BF 21 in hex give
    // 65536 + 24448 + 16 = 90000, one second.
    return (int64_t{(p[0] >> 1) & 7} << 30) | (int64_t{p[1]} << 22) | (int64_t{p[2] >> 1} << 15) |
           (int64_t{p[3]} << 7) | (p[4] >> 1);
}

void append(std::vector<uint8_t>& to, const uint8_t* from, size_t size) {
    to.insert(to.end(), from, from + size);
}

void drop_front(std::vector<uint8_t>& bytes, size_t count) {
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(count));
}

}  // namespace

// Gives the size of `es` when there is none. A zero before the start code counts as part of it:
// with 00 00 00 01 09 at position 10 the match is at 11 and the result 10.
size_t find_delimiter(std::span<const uint8_t> es, size_t from) {
    for (size_t i = from; i + 3 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] & 0x1F) == kDelimiterNal) {
            return i > 0 && es[i - 1] == 0 ? i - 1 : i;
        }
    }
    return es.size();
}

void PsDemuxer::push(std::span<const uint8_t> bytes) {
    append(input_, bytes.data(), bytes.size());
    parse();
}

void PsDemuxer::parse() {
    size_t at = 0;
    // Up to three last bytes stay in input_, since a start code may be split between two pushes.
    while (at + 4 <= input_.size()) {
        if (!start_code_at(input_, at)) {
            ++at;
            continue;
        }
        const size_t taken = take_packet(at);
        // The packet is incomplete; it stays at the front and is tried again on the next push.
        if (taken == 0) break;
        at += taken;
    }
    drop_front(input_, std::min(at, input_.size()));
}

// Gives the size of the packet at `at`, or 0 while part of it is still to come. Packets of other
// streams are measured and skipped.
size_t PsDemuxer::take_packet(size_t at) {
    const uint8_t* p = input_.data() + at;
    const size_t left = input_.size() - at;
    const uint8_t code = p[3];
    if (code == kPackHeader) {
        if (left < kPackHeaderBytes) return 0;
        // The low three bits count the stuffing bytes after the fixed header, so the size is 14 to
        // 21.
        const size_t size = kPackHeaderBytes + (p[13] & 7);
        return left >= size ? size : 0;
    }
    if (code == kEndCode) return 4;
    if (left < 6) return 0;
    const size_t length = (size_t{p[4]} << 8) | p[5];
    if (left < 6 + length) return 0;
    // take_pes reads p[7] and p[8] at once, and these belong to the packet only from a length of
    // 3.
    if ((code == kVideoStream || code == kPrivateStream1) && length > 2) take_pes(p, length);
    return 6 + length;
}

void PsDemuxer::take_pes(const uint8_t* p, size_t length) {
    const uint8_t flags = p[7];
    const size_t header = p[8];
    TimeStamp stamp;
    // A flag counts only if the header has room for its stamp: five bytes for pts, ten for both.
    const bool has_pts = (flags & 0x80) && header > 4;
    const bool has_dts = (flags & 0x40) && header > 9;
    if (p[3] == kVideoStream) {
        // length counts from p[6]. Without this check the unsigned payload size below would wrap.
        if (length < header + 3) return;
        if (has_pts) {
            stamp.pts = time_stamp(p + 9);
            stamp.dts = has_dts ? time_stamp(p + 14) : stamp.pts;
            // Stream offset of this packet's first payload byte, so it must be taken before the
            // append.
            stamp.offset = video_taken_ + video_es_.size();
            video_stamps_.push_back(stamp);
        }
        append(video_es_, p + 9 + header, length - 3 - header);
        return;
    }
    // Four more bytes precede the audio payload. The first must be 0 for the packet to be used,
    // and all four are left out.
    if (length < header + 7 || p[9 + header] != 0) return;
    if (has_pts) {
        stamp.pts = stamp.dts = time_stamp(p + 9);
        stamp.offset = audio_taken_ + audio_es_.size();
        audio_stamps_.push_back(stamp);
    }
    append(audio_es_, p + 13 + header, length - 7 - header);
}

// Bytes before the first delimiter never become part of a unit, and the search for a unit's end
// goes on where it stopped, so a stream without delimiters costs linear time.
std::optional<AccessUnit> PsDemuxer::cut_video() {
    const size_t start = find_delimiter(video_es_, 0);
    if (start == video_es_.size()) {
        drop_video(video_es_.size() - std::min(video_es_.size(), kStartCodeTail));
        return std::nullopt;
    }
    // Starting four bytes in keeps the unit's own delimiter from being found as its end.
    size_t end = find_delimiter(video_es_, std::max(start + 4, video_searched_));
    if (end == video_es_.size()) {
        video_searched_ =
            std::max(start + 4, video_es_.size() - std::min(video_es_.size(), kStartCodeTail));
        // Without a next delimiter, the rest becomes a unit only at the end of the stream, with no
        // partial packet waiting and something behind the start code.
        if (!end_of_stream || !input_.empty() || start + 4 >= video_es_.size()) return std::nullopt;
        end = video_es_.size();
    }
    AccessUnit unit;
    const std::optional<TimeStamp> stamp = [&]() -> std::optional<TimeStamp> {
        // Stamps before the unit's end are all removed, so none reaches the next unit. For a unit
        // from 1000 to 1500, stamps at 900 and 1000 give the one at 1000; the one at 900 serves
        // only if it is alone.
        std::optional<TimeStamp> first, inside;
        while (!video_stamps_.empty() && video_stamps_.front().offset < video_taken_ + end) {
            const TimeStamp popped = video_stamps_.front();
            video_stamps_.pop_front();
            if (!first) first = popped;
            if (popped.offset >= video_taken_ + start) inside = popped;
        }
        return inside ? inside : first;
    }();
    if (stamp) {
        unit.pts = stamp->pts;
        unit.dts = stamp->dts;
    } else {
        unit.pts = unit.dts = last_video_pts_ < 0 ? 0 : last_video_pts_ + kVideoPtsStep;
    }
    last_video_pts_ = unit.pts;
    unit.bytes.assign(video_es_.begin() + static_cast<ptrdiff_t>(start),
                      video_es_.begin() + static_cast<ptrdiff_t>(end));
    drop_video(end);
    return unit;
}

void PsDemuxer::drop_video(size_t count) {
    drop_front(video_es_, count);
    video_taken_ += count;
    // This is a position in the buffer, so it means nothing once the front has moved.
    video_searched_ = 0;
}

// Bytes before a sync pair are never part of a unit and are dropped at once.
std::optional<AccessUnit> PsDemuxer::cut_audio() {
    // The last byte is kept unexamined, as it may be the first half of a sync pair.
    size_t at = 0;
    while (at + 1 < audio_es_.size() && !(audio_es_[at] == 0x0F && audio_es_[at + 1] == 0xD0)) ++at;
    drop_front(audio_es_, at);
    audio_taken_ += at;
    if (audio_es_.size() < kAtracHeaderBytes) return std::nullopt;
    // The header tells the unit's size, so unlike video no following unit is needed to find the
    // end.
    const size_t size = atrac_payload_size(audio_es_[2], audio_es_[3]) + kAtracHeaderBytes;
    if (audio_es_.size() < size) return std::nullopt;
    AccessUnit unit;
    const uint64_t end = audio_taken_ + size;
    bool popped = false;
    while (!audio_stamps_.empty() && audio_stamps_.front().offset < end) {
        // Here the oldest stamp wins; later ones before the end are discarded.
        if (!popped) unit.pts = audio_stamps_.front().pts;
        popped = true;
        audio_stamps_.pop_front();
    }
    if (!popped) unit.pts = last_audio_pts_ < 0 ? 0 : last_audio_pts_ + kAudioPtsStep;
    last_audio_pts_ = unit.pts;
    unit.bytes.assign(audio_es_.begin(), audio_es_.begin() + static_cast<ptrdiff_t>(size));
    drop_front(audio_es_, size);
    audio_taken_ += size;
    return unit;
}

}  // namespace psp::hle
