/*
 * Wraps one libavcodec H.264 context so that an access unit goes in and at most one converted
 * picture comes back per call. The constructor either builds context, packet and frame together or
 * releases all three, so a non-null context is the one sign that decoding can go on. Packet and
 * frame are reused from call to call; decode and drain both read their output through receive,
 * which empties the frame again before it returns.
 */
#include "movie/h264_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace psp::hle {
namespace {

std::string step_failed(const char* step, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(step) + " failed (" + text + ")";
}

// Far above any picture's unit; keeps the packet size inside FFmpeg's int.
constexpr size_t kMaxUnitBytes = 64u << 20;

bool is_yuv420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

}  // namespace

bool mpeg_debug() {
    // The environment is read on the first call only; setting or clearing the variable later in
    // the same process changes nothing.
    static const bool enabled = std::getenv("TPORT_MPEG_DEBUG") != nullptr;
    return enabled;
}

void set_ffmpeg_log_level() {
    av_log_set_level(mpeg_debug() ? AV_LOG_WARNING : AV_LOG_QUIET);
}

H264Decoder::H264Decoder() {
    set_ffmpeg_log_level();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    // Before each stage, step and code name the failure that holds if that stage gives nothing, so
    // the check at the end needs no branch per stage.
    int code = AVERROR_DECODER_NOT_FOUND;
    const char* step = "avcodec_find_decoder";
    if (codec) {
        context_ = avcodec_alloc_context3(codec);
        step = "avcodec_alloc_context3";
        code = AVERROR(ENOMEM);
    }
    if (context_) {
        // Synchronous use from the guest thread: a picture per unit, no frame threads behind.
        context_->thread_count = 1;
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        step = "avcodec_open2";
        code = avcodec_open2(context_, codec, nullptr);
    }
    if (code == 0) {
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        step = "av_packet_alloc";
        if (!packet_ || !frame_) code = AVERROR(ENOMEM);
    }
    if (code != 0) {
        error_ = step_failed(step, code);
        std::fprintf(stderr, "[mpeg] H.264 decoder unavailable: %s\n", error_.c_str());
        release();
    }
}

H264Decoder::~H264Decoder() {
    release();
}

// The FFmpeg free functions accept null and reset the pointer, so this works after a partial
// set-up and again from the destructor.
void H264Decoder::release() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
}

bool H264Decoder::decode(std::span<const uint8_t> unit, int64_t time, Picture& picture) {
    if (!available() || unit.empty() || unit.size() > kMaxUnitBytes) return false;
    // av_new_packet allocates zeroed padding behind the data, which FFmpeg's bit readers may run
    // into and the caller's span does not promise.
    if (av_new_packet(packet_, static_cast<int>(unit.size())) < 0) return false;
    std::memcpy(packet_->data, unit.data(), unit.size());
    packet_->pts = time >= 0 ? time : AV_NOPTS_VALUE;
    bool got = false;
    int sent = avcodec_send_packet(context_, packet_);
    // EAGAIN means that the decoder wants its output read before it takes more input. The unit was
    // not consumed, so it is sent again; if both receives succeed, the later picture replaces the
    // earlier.
    if (sent == AVERROR(EAGAIN)) {
        got = receive(picture);
        sent = avcodec_send_packet(context_, packet_);
    }
    av_packet_unref(packet_);
    if (sent == 0 && receive(picture)) got = true;
    return got;
}

bool H264Decoder::drain(Picture& picture) {
    if (!available()) return false;
    // A null packet starts draining, after which the decoder refuses further units until its
    // buffers are flushed; the flush below therefore runs whether or not a picture came.
    avcodec_send_packet(context_, nullptr);
    const bool got = receive(picture);
    avcodec_flush_buffers(context_);
    return got;
}

void H264Decoder::flush() {
    if (available()) avcodec_flush_buffers(context_);
}

// Pictures in any other layout than 8-bit 4:2:0 are skipped.
bool H264Decoder::receive(Picture& picture) {
    if (avcodec_receive_frame(context_, frame_) != 0) return false;
    const bool usable = is_yuv420(frame_->format) && frame_->width > 0 && frame_->height > 0;
    if (usable) {
        if (mpeg_debug() && (frame_->width != logged_width_ || frame_->height != logged_height_)) {
            std::fprintf(stderr, "[mpeg] decoder output %ux%u stride %d -> picture %dx%d\n",
                         static_cast<unsigned>(frame_->width),
                         static_cast<unsigned>(frame_->height), frame_->linesize[0], frame_->width,
                         frame_->height);
            logged_width_ = frame_->width;
            logged_height_ = frame_->height;
        }
        // These pointers lead into the frame's own buffers, so the conversion has to come before
        // av_frame_unref.
        const YuvPlanes planes{frame_->data[0],     frame_->data[1],     frame_->data[2],
                               frame_->linesize[0], frame_->linesize[1], frame_->linesize[2],
                               frame_->width,       frame_->height};
        yuv420_to_rgba(planes, picture);
        picture.time = frame_->pts == AV_NOPTS_VALUE ? -1 : frame_->pts;
    }
    av_frame_unref(frame_);
    return usable;
}

}  // namespace psp::hle
