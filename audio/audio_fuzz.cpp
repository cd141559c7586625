// Any sequence of sceAudio calls with any arguments (buffers always inside guest memory) and
// mixes at any later time: no queue ever holds more than a second, every mix makes exactly the
// frames that guest time has reached, and the rest lengths are what the queues hold.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "audio/audio_hle.h"
#include "audio/channels.h"
#include "audio/mixer.h"
#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "loader/nid.h"

namespace {

using namespace psp;
using namespace psp::hle;

constexpr uint32_t kBuffer = 0x08800000;
// Enough for the longest block a channel can read: 65535 stereo frames.
constexpr uint32_t kBufferBytes = 65535 * 4;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint32_t u8() { return at < size ? data[at++] : 0; }
    uint32_t u16() { return u8() | u8() << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
};

// The NID of each name once, not at every call.
uint32_t call(const char* function, std::vector<uint32_t> args) {
    static std::unordered_map<const char*, uint32_t> nids;
    auto found = nids.find(function);
    if (found == nids.end()) found = nids.emplace(function, nid_of(function)).first;
    CpuContext c;
    for (size_t i = 0; i < args.size(); ++i) c.gpr[reg::a0 + i] = args[i];
    call_hle(c, found->second);
    return c.gpr[reg::v0];
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        if (!reserve_guest_memory()) std::abort();
        install_hooks(nullptr, nullptr);
        register_audio();
        std::vector<uint8_t> noise(kBufferBytes);
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
        copy_to_guest(kBuffer, noise.data(), noise.size());
        return true;
    }();
    (void)ready;
    reset_audio_state();
    Reader in{data, size};
    uint64_t now = 0;
    std::vector<int16_t> mixed;
    while (!in.done()) {
        const uint32_t op = in.u8() % 8;
        // Sample counts are kept to what the buffer holds; channels and volumes are anything.
        const uint32_t channel = in.u8() % 12 - 2;
        switch (op) {
            case 0:
                call("sceAudioChReserve", {channel, in.u16(), in.u8() == 0 ? 0x10u : 0u});
                break;
            case 1:
                call("sceAudioChRelease", {channel});
                break;
            case 2:
                call("sceAudioOutput", {channel, in.u32(), kBuffer});
                break;
            case 3:
                call("sceAudioOutputPanned", {channel, in.u32(), in.u32(), kBuffer});
                break;
            case 4:
                call("sceAudioSetChannelDataLen", {channel, in.u16()});
                break;
            case 5:
                call("sceAudioSRCChReserve", {in.u16(), in.u32(), in.u8() % 3});
                break;
            case 6: {
                // Channel 8's queue through its non-blocking path: the same conversion.
                AudioState& state = audio_state();
                if (state.channels[kOutput2Channel].reserved) {
                    const int32_t volume = static_cast<int32_t>(in.u32());
                    queue_block(state, kOutput2Channel, kBuffer, volume, volume);
                }
                break;
            }
            case 7: {
                now += in.u32() % 2000000;
                const uint64_t before = audio_state().mixed_frames;
                const size_t old_size = mixed.size();
                mix_until(audio_state(), now, mixed);
                const uint64_t target = frames_at(now);
                check(audio_state().mixed_frames == std::max(before, target));
                check(mixed.size() - old_size == 2 * (audio_state().mixed_frames - before));
                mixed.clear();
                break;
            }
        }
        for (int c = 0; c < kChannelCount; ++c) {
            const ChannelQueue& queue = audio_state().queues[c];
            check(queue.size() <= kQueueLimit && queue.size() % 2 == 0);
            if (c < kOrdinaryChannels) {
                check(call("sceAudioGetChannelRestLen", {static_cast<uint32_t>(c)}) ==
                      queue.size() / 2);
            }
        }
    }
    return 0;
}
