#include "audio/host_output.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/channels.h"

namespace psp::hle {
namespace {

// The device's queue is kept here and drained by SDL's callback, which is what SDL_QueueAudio
// does inside SDL; SDL runs its own queue's callback on a 64 KiB thread, too small for this
// program's thread-local storage, while a callback of ours gets a thread of the default size.
class SdlAudioDevice final : public AudioDevice {
  public:
    SdlAudioDevice() = default;
    ~SdlAudioDevice() override {
        if (id_ != 0) SDL_CloseAudioDevice(id_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    SdlAudioDevice(const SdlAudioDevice&) = delete;
    SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

    // false with SDL's error when no device opens for the format.
    bool open() {
        SDL_AudioSpec wanted{};
        wanted.freq = static_cast<int>(kOutputRate);
        wanted.format = AUDIO_S16LSB;
        wanted.channels = 2;
        wanted.samples = 1024;
        wanted.callback = drain;
        wanted.userdata = this;
        SDL_AudioSpec obtained{};
        id_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        return id_ != 0;
    }

    std::optional<uint32_t> padding() override {
        SDL_LockAudioDevice(id_);
        const size_t queued = queue_.size();
        SDL_UnlockAudioDevice(id_);
        return static_cast<uint32_t>(queued / 2);
    }
    bool write(std::span<const int16_t> samples) override {
        SDL_LockAudioDevice(id_);
        queue_.insert(queue_.end(), samples.begin(), samples.end());
        SDL_UnlockAudioDevice(id_);
        return true;
    }
    void start() override { SDL_PauseAudioDevice(id_, 0); }
    void stop() override { SDL_PauseAudioDevice(id_, 1); }

  private:
    // On SDL's audio thread, with the device locked: what is queued, then silence.
    static void drain(void* self, Uint8* stream, int length) {
        std::deque<int16_t>& queue = static_cast<SdlAudioDevice*>(self)->queue_;
        const size_t wanted = static_cast<size_t>(length) / 2;
        const size_t taken = std::min(wanted, queue.size());
        std::copy_n(queue.begin(), taken, reinterpret_cast<int16_t*>(stream));
        queue.erase(queue.begin(), queue.begin() + static_cast<ptrdiff_t>(taken));
        std::memset(stream + 2 * taken, 0, static_cast<size_t>(length) - 2 * taken);
    }

    SDL_AudioDeviceID id_ = 0;
    std::deque<int16_t> queue_;
};

// Sound libraries (ALSA above all) print their own lines on standard error while SDL looks for
// a device; on a machine without a sound card that is a screenful. The program's "no sound"
// line says what matters, so their lines go nowhere while the device is opened.
class QuietStandardError {
  public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && nothing >= 0) ::dup2(nothing, STDERR_FILENO);
        if (nothing >= 0) ::close(nothing);
    }
    ~QuietStandardError() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

  private:
    int saved_ = -1;
};

std::string failure(const char* step) {
    return std::string(step) + " failed (" + SDL_GetError() + ")";
}

}  // namespace

bool open_host_audio(HostAudioOutput& output, std::string& error) {
    const QuietStandardError quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = failure("SDL_InitSubSystem");
        return false;
    }
    auto device = std::make_unique<SdlAudioDevice>();  // quits the subsystem when it goes
    if (!device->open()) {
        error = failure("SDL_OpenAudioDevice");
        return false;
    }
    output.device = std::move(device);
    output.buffer_frames = kDeviceBufferFrames;
    output.started = false;
    output.pending.clear();
    return true;
}

void feed_host_audio(HostAudioOutput& output, std::span<const int16_t> samples) {
    if (!output.device) return;
    std::deque<int16_t>& pending = output.pending;
    pending.insert(pending.end(), samples.begin(), samples.end());
    if (pending.size() > kPendingLimit) {
        pending.erase(pending.begin(),
                      pending.begin() + static_cast<ptrdiff_t>(pending.size() - kPendingLimit));
    }
    const std::optional<uint32_t> padding = output.device->padding();
    if (!padding) return;
    const uint64_t room = output.buffer_frames > *padding ? output.buffer_frames - *padding : 0;
    const uint64_t frames = std::min<uint64_t>(room, pending.size() / 2);
    if (frames > 0) {
        const auto end = pending.begin() + static_cast<ptrdiff_t>(frames * 2);
        const std::vector<int16_t> block(pending.begin(), end);
        // A refused write keeps the frames pending for the next frame.
        if (!output.device->write(block)) return;
        pending.erase(pending.begin(), end);
    }
    if (!output.started && frames + *padding >= output.buffer_frames / 2) {
        output.device->start();
        output.started = true;
    }
}

void close_host_audio(HostAudioOutput& output) {
    if (output.device && output.started) output.device->stop();
    output.device.reset();
    output.started = false;
    output.pending = {};
}

}  // namespace psp::hle
