/*
 * Turns one access unit into a fixed-size block of stereo PCM through FFmpeg. The decode method
 * checks the unit's header, has open keep or rebuild a codec context that fits it, sends the
 * payload and converts the frames that come back. Once setting up a context has failed, later
 * units are refused at once.
 */
#include "movie/atrac_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpu/guest_memory.h"
#include "movie/h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace psp::hle {
namespace {

// Sample `index` of `channel` as a float; formats other than 16-bit and float read as 0.
float sample_at(const AVFrame& frame, int channel, int index) {
    const int channels = frame.ch_layout.nb_channels;
    // Planar formats keep one array per channel, packed ones interleave: in stereo, sample 3 of
    // channel 1 is element 3 * 2 + 1 = 7.
    switch (frame.format) {
        case AV_SAMPLE_FMT_FLTP:
            return reinterpret_cast<const float*>(frame.extended_data[channel])[index];
        case AV_SAMPLE_FMT_FLT:
            return reinterpret_cast<const float*>(
                frame.extended_data[0])[index * channels + channel];
        case AV_SAMPLE_FMT_S16P:
            return reinterpret_cast<const int16_t*>(frame.extended_data[channel])[index] / 32768.0f;
        case AV_SAMPLE_FMT_S16:
            return reinterpret_cast<const int16_t*>(
                       frame.extended_data[0])[index * channels + channel] /
                   32768.0f;
        default:
            return 0.0f;
    }
}

void store16(uint8_t* out, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    out[0] = static_cast<uint8_t>(bits);
    out[1] = static_cast<uint8_t>(bits >> 8);
}

}  // namespace

int16_t pcm16_of(float sample) {
    // A NaN passes through clamp unchanged, and rounding it to an integer has no defined result.
    if (std::isnan(sample)) return 0;
    return static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

AtracDecoder::~AtracDecoder() {
    release();
}

// The FFmpeg free functions accept null and reset the pointer, so this also works on a half-opened
// decoder and when called twice.
void AtracDecoder::release() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
}

bool AtracDecoder::open(int channels, uint32_t frame_bytes) {
    // Keeping the context between equal units preserves the codec's state from one frame to the
    // next.
    if (context_ && channels == channels_ && frame_bytes == frame_bytes_) return true;
    release();
    set_ffmpeg_log_level();
    channels_ = channels;
    frame_bytes_ = frame_bytes;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC3P);
    if (codec) context_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    bool ok = codec && context_ && packet_ && frame_;
    if (ok) {
        av_channel_layout_default(&context_->ch_layout, channels);
        context_->sample_rate = 44100;
        context_->block_align = static_cast<int>(frame_bytes);
        ok = avcodec_open2(context_, codec, nullptr) == 0;
    }
    if (!ok) {
        std::fprintf(stderr, "[atrac] FFmpeg has no usable ATRAC3plus decoder\n");
        release();
        unusable_ = true;
    }
    return ok;
}

bool AtracDecoder::decode(std::span<const uint8_t> unit, std::span<uint8_t, kAtracBlockBytes> out) {
    // Clearing first means that every early return, and any part the frames do not reach, leaves
    // silence.
    std::fill(out.begin(), out.end(), uint8_t{0});
    if (unit.size() < kAtracHeaderBytes || unit[0] != 0x0F || unit[1] != 0xD0 || unusable_) {
        return false;
    }
    // Byte 2 holds the channel count above the two high bits of the size. Header bytes 0x28 0x5C
    // give 2 channels and 92 * 8 + 8 = 744 payload bytes.
    const int channels = (unit[2] >> 2) & 7;
    const uint32_t payload = atrac_payload_size(unit[2], unit[3]);
    if ((channels != 1 && channels != 2) || unit.size() < uint64_t{payload} + kAtracHeaderBytes) {
        return false;
    }
    if (!open(channels, payload)) return false;
    if (av_new_packet(packet_, static_cast<int>(payload)) < 0) return false;
    std::memcpy(packet_->data, unit.data() + kAtracHeaderBytes, payload);
    avcodec_send_packet(context_, packet_);
    // The codec holds its own reference to the data after sending, so the packet can be emptied
    // for reuse.
    av_packet_unref(packet_);

    int written = 0;
    while (avcodec_receive_frame(context_, frame_) == 0) {
        // Limits the copy to the room left in the block; further samples are dropped.
        const int count = std::min(kAtracBlockFrames - written, frame_->nb_samples);
        // Mono is written to both sides.
        const int right = frame_->ch_layout.nb_channels >= 2 ? 1 : 0;
        for (int i = 0; i < count; ++i) {
            uint8_t* frame_out = out.data() + static_cast<size_t>(written + i) * 4;
            store16(frame_out, pcm16_of(sample_at(*frame_, 0, i)));
            store16(frame_out + 2, pcm16_of(sample_at(*frame_, right, i)));
        }
        written += std::max(count, 0);
        av_frame_unref(frame_);
    }
    return written > 0;
}

bool decode_atrac_unit(AtracDecoder& decoder, std::span<const uint8_t> unit, uint32_t out) {
    std::array<uint8_t, kAtracBlockBytes> block;
    const bool decoded = decoder.decode(unit, block);
    // Copied even when decoding failed, so the guest gets silence and not its old buffer contents.
    copy_to_guest(out, block.data(), block.size());
    return decoded;
}

}  // namespace psp::hle
