#pragma once
// The host's sound device, fed once per frame from the mix without ever waiting: only as many
// frames go in as the device has room for, the rest waits in a pending queue capped at 120 ms.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace psp::hle {

// 100 ms of 44.1 kHz frames: how much the device is ever given ahead of the speakers.
inline constexpr uint32_t kDeviceBufferFrames = 4410;
inline constexpr size_t kPendingLimit = 10584;  // samples: 5292 frames, 120 ms

// A started-on-demand stream of 44.1 kHz stereo 16-bit frames.
class AudioDevice {
  public:
    virtual ~AudioDevice() = default;
    // Frames written but not yet played; none when the device cannot say.
    virtual std::optional<uint32_t> padding() = 0;
    // Takes whole interleaved frames; false when the device refused them.
    virtual bool write(std::span<const int16_t> samples) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

struct HostAudioOutput {
    std::unique_ptr<AudioDevice> device;  // none while closed
    uint32_t buffer_frames = kDeviceBufferFrames;
    bool started = false;
    std::deque<int16_t> pending;

    bool is_open() const { return device != nullptr; }
};

// Opens the SDL sound device for 44.1 kHz stereo 16-bit with no format changes allowed. On
// failure the output stays closed and `error` is "<step> failed (<reason>)".
bool open_host_audio(HostAudioOutput& output, std::string& error);

// Queues the frames behind what is pending (dropping the oldest beyond the cap) and writes as
// many as the device has room for. The device starts once half its buffer is filled and is never
// stopped during play. Does nothing while the output is closed.
void feed_host_audio(HostAudioOutput& output, std::span<const int16_t> samples);

// Stops the device if it was started and releases it and the pending queue.
void close_host_audio(HostAudioOutput& output);

}  // namespace psp::hle
