#pragma once
// The MPEG-2 program stream of a movie, cut into the video (H.264) and audio (ATRAC3plus)
// elementary streams and then into access units with their time stamps.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace psp::hle {

inline constexpr uint32_t kMpegPacketBytes = 2048;
// Time stamp steps when a unit has none of its own: one picture at 29.97 Hz and one audio
// block of 2048 samples at 44.1 kHz, in 90 kHz units.
inline constexpr int64_t kVideoPtsStep = 3003;
inline constexpr int64_t kAudioPtsStep = 4179;

// The first access-unit delimiter at or after `from`, counting a zero byte before its start
// code as part of it; the stream's size when there is none.
size_t find_delimiter(std::span<const uint8_t> es, size_t from);

struct TimeStamp {
    uint64_t offset = 0;  // elementary-stream offset of the first byte after the packet header
    int64_t pts = -1;
    int64_t dts = -1;
};

struct AccessUnit {
    std::vector<uint8_t> bytes;
    int64_t pts = -1;
    int64_t dts = -1;  // -1 for audio
};

class PsDemuxer {
  public:
    // Appends program-stream bytes and takes out every complete packet.
    void push(std::span<const uint8_t> bytes);
    // The next unit delimited by access-unit delimiters; none when more data is needed.
    std::optional<AccessUnit> cut_video();
    // The next ATRAC3plus frame with its 8-byte header; none when more data is needed.
    std::optional<AccessUnit> cut_audio();
    // Back to the state of a new stream.
    void reset() { *this = PsDemuxer(); }

    bool end_of_stream = false;  // the game's fill callback found no more data

    const std::vector<uint8_t>& video_es() const { return video_es_; }
    const std::vector<uint8_t>& audio_es() const { return audio_es_; }
    size_t pending_input() const { return input_.size(); }

  private:
    void parse();
    // Bytes the packet at `at` takes, or 0 when it is not complete yet.
    size_t take_packet(size_t at);
    void take_pes(const uint8_t* packet, size_t length);
    void drop_video(size_t count);

    std::vector<uint8_t> input_;
    std::vector<uint8_t> video_es_;
    std::vector<uint8_t> audio_es_;
    size_t video_searched_ = 0;  // no delimiter after the first one starts below this
    uint64_t video_taken_ = 0;
    uint64_t audio_taken_ = 0;
    std::deque<TimeStamp> video_stamps_;
    std::deque<TimeStamp> audio_stamps_;
    int64_t last_video_pts_ = -1;
    int64_t last_audio_pts_ = -1;
};

}  // namespace psp::hle
