#pragma once
// The movie's ATRAC3plus audio (FFmpeg's decoder): one access unit, an 8-byte header and its
// frame, becomes one block of 2048 stereo 16-bit frames.

#include <cstdint>
#include <span>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace psp::hle {

inline constexpr int kAtracBlockFrames = 2048;
inline constexpr uint32_t kAtracBlockBytes = kAtracBlockFrames * 2 * 2;
inline constexpr uint32_t kAtracHeaderBytes = 8;

// The payload size that an access-unit header announces.
inline uint32_t atrac_payload_size(uint8_t byte2, uint8_t byte3) {
    return (((uint32_t{byte2} & 3) << 8) | byte3) * 8 + 8;
}

// A decoded sample as the PSP's 16-bit PCM: clamped to -1..1, times 32767, rounded half away
// from zero.
int16_t pcm16_of(float sample);

class AtracDecoder {
  public:
    AtracDecoder() = default;
    ~AtracDecoder();
    AtracDecoder(const AtracDecoder&) = delete;
    AtracDecoder& operator=(const AtracDecoder&) = delete;

    // Fills `out` (8192 bytes, interleaved left/right little-endian) from one access unit;
    // silence where nothing was decoded. True when at least one frame was decoded.
    bool decode(std::span<const uint8_t> unit, std::span<uint8_t, kAtracBlockBytes> out);
    bool unusable() const { return unusable_; }

  private:
    bool open(int channels, uint32_t frame_bytes);
    void release();

    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int channels_ = 0;
    uint32_t frame_bytes_ = 0;
    bool unusable_ = false;
};

// decode() into the guest buffer at `out` (8192 bytes, which must lie in guest memory).
bool decode_atrac_unit(AtracDecoder& decoder, std::span<const uint8_t> unit, uint32_t out);

}  // namespace psp::hle
