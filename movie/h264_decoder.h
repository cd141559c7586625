#pragma once
// The movie's H.264 video decoder (FFmpeg's), fed one Annex B access unit at a time from the
// calling guest thread and giving 32-bit pictures.

#include <cstdint>
#include <span>
#include <string>

#include "movie/picture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace psp::hle {

class H264Decoder {
  public:
    // Sets the decoder up; on failure the reason is kept, printed once as
    // "[mpeg] H.264 decoder unavailable: ...", and every operation does nothing.
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    bool available() const { return context_ != nullptr; }
    const std::string& error() const { return error_; }

    // Decodes one access unit (time stamp in 90 kHz units, or -1); true when a picture came out.
    bool decode(std::span<const uint8_t> unit, int64_t time, Picture& picture);
    // Takes the last picture held back inside the decoder, then readies it for a new stream.
    bool drain(Picture& picture);
    // Drops every unit and picture the decoder holds.
    void flush();

  private:
    bool receive(Picture& picture);
    void release();

    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::string error_;
    int logged_width_ = 0;
    int logged_height_ = 0;
};

// True when "TPORT_MPEG_DEBUG" is set: extra movie diagnostics on standard error.
bool mpeg_debug();
// FFmpeg's own messages about damaged streams are shown only with the movie diagnostics.
void set_ffmpeg_log_level();

}  // namespace psp::hle
