/*
 * Answers the guest's sceAudio calls by reading arguments from the CPU context, updating the
 * shared audio_state() and writing a result back. A channel has to be reserved before output is
 * accepted; each output call then queues one block of the channel's sample count, and the blocking
 * forms also delay the calling thread by guest time. Ordinary channels are chosen by index, while
 * the Output2 and SRC calls share the single record at kOutput2Channel. The handlers become
 * reachable through register_audio.
 */
#include "audio/audio_hle.h"

#include <iterator>

#include "audio/channels.h"
#include "cpu/hle.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"

namespace psp::hle {
namespace {

// Registers are unsigned, so 0xFFFFFFFF has to be turned into -1 for volumes and for a request for
// any channel.
int32_t signed_arg(const CpuContext& c, int index) {
    return static_cast<int32_t>(arg(c, index));
}

// The channel record when a0 names a reserved ordinary channel, else none.
AudioChannel* reserved_channel(uint32_t index) {
    // The index is unsigned, so a guest's -1 arrives as 4294967295 and this one test rejects it
    // too.
    if (index >= kOrdinaryChannels) return nullptr;
    AudioChannel& channel = audio_state().channels[index];
    return channel.reserved ? &channel : nullptr;
}

AudioChannel* reserved_output2() {
    AudioChannel& channel = audio_state().channels[kOutput2Channel];
    return channel.reserved ? &channel : nullptr;
}

// Does not look at the old record, so callers decide whether a channel may be taken. Clearing
// end_time keeps an earlier user's block end from delaying the new one.
void reserve(AudioChannel& channel, uint32_t sample_count, bool mono, uint32_t frequency) {
    channel.reserved = true;
    channel.sample_count = sample_count;
    channel.mono = mono;
    channel.frequency = frequency;
    channel.end_time = 0;
}

// Leaves the queue alone; only the record changes.
void release(AudioChannel& channel) {
    channel.reserved = false;
    channel.end_time = 0;
}

// The output calls' result is the channel's sample count; a blocking one then waits out the
// block by guest time, which overwrites v0, so the result is set again once it runs on.
void output(CpuContext& c, int index, uint32_t buffer, int32_t left, int32_t right, bool blocking) {
    AudioChannel& channel = audio_state().channels[index];
    // Copied once, so both result calls below report the length this block was queued with, even
    // if the record changes during the wait.
    const uint32_t count = channel.sample_count;
    queue_block(audio_state(), index, buffer, left, right);
    result(c, count);
    if (!blocking) return;
    Kernel& k = kernel();
    const uint64_t now = k.now();
    // Only blocking calls move the end time; the others have already returned.
    const uint64_t end = advance_end_time(channel, now);
    // No wait is due if the block's end has passed. This also keeps the unsigned end - now from
    // wrapping to a huge delay.
    if (end <= now) return;
    k.delay_current(end - now);
    result(c, count);
}

void ordinary_output(CpuContext& c, int32_t left, int32_t right, uint32_t buffer, bool blocking) {
    // Has to come before the cast and the indexing in output, which checks nothing itself. On
    // failure nothing is queued.
    if (!reserved_channel(arg(c, 0))) return result(c, kErrorInvalidChannel);
    output(c, static_cast<int>(arg(c, 0)), buffer, left, right, blocking);
}

// Takes no channel argument: a0 is the volume for both sides and a1 the buffer. It always blocks.
void output2(CpuContext& c) {
    if (!reserved_output2()) return result(c, kErrorInvalidChannel);
    output(c, kOutput2Channel, arg(c, 1), signed_arg(c, 0), signed_arg(c, 0), true);
}

void sceAudioChReserve(CpuContext& c) {
    AudioState& state = audio_state();
    int32_t index = signed_arg(c, 0);
    // A negative index asks for any free channel, searched from the top down. With all free the
    // guest gets kOrdinaryChannels - 1, and the next such call gets the one below.
    if (index < 0) {
        index = kOrdinaryChannels - 1;
        while (index >= 0 && state.channels[index].reserved) --index;
        if (index < 0) return result(c, kErrorNoFreeChannel);
    } else if (index >= kOrdinaryChannels || state.channels[index].reserved) {
        // An index out of range and a channel already taken give the same error, so past this
        // point the index is valid and free.
        return result(c, kErrorInvalidChannel);
    }
    reserve(state.channels[index], arg(c, 1), arg(c, 2) == kMonoFormat, kOutputRate);
    result(c, static_cast<uint32_t>(index));
}

void sceAudioChRelease(CpuContext& c) {
    const uint32_t index = arg(c, 0);
    // A bad index is ignored and still answered with 0; releasing a free channel changes nothing
    // that matters.
    if (index < kOrdinaryChannels) release(audio_state().channels[index]);
    result(c, 0);
}

void sceAudioOutput(CpuContext& c) {
    ordinary_output(c, signed_arg(c, 1), signed_arg(c, 1), arg(c, 2), false);
}
void sceAudioOutputBlocking(CpuContext& c) {
    ordinary_output(c, signed_arg(c, 1), signed_arg(c, 1), arg(c, 2), true);
}
void sceAudioOutputPanned(CpuContext& c) {
    ordinary_output(c, signed_arg(c, 1), signed_arg(c, 2), arg(c, 3), false);
}
void sceAudioOutputPannedBlocking(CpuContext& c) {
    ordinary_output(c, signed_arg(c, 1), signed_arg(c, 2), arg(c, 3), true);
}

void sceAudioSetChannelDataLen(CpuContext& c) {
    AudioChannel* channel = reserved_channel(arg(c, 0));
    if (!channel) return result(c, kErrorInvalidChannel);
    // Takes effect at the next output call, which reads the count afresh.
    channel->sample_count = arg(c, 1);
    result(c, 0);
}

void sceAudioChangeChannelConfig(CpuContext& c) {
    AudioChannel* channel = reserved_channel(arg(c, 0));
    if (!channel) return result(c, kErrorInvalidChannel);
    channel->mono = arg(c, 1) == kMonoFormat;
    result(c, 0);
}

// Counted whether or not the channel is reserved: a released channel still plays out.
void sceAudioGetChannelRestLen(CpuContext& c) {
    const uint32_t index = arg(c, 0);
    if (index >= kOrdinaryChannels) return result(c, 0);
    // The queue holds a left and a right value for each frame, so 2048 values are 1024 frames.
    result(c, static_cast<uint32_t>(audio_state().queues[index].size() / 2));
}

// Reserving again replaces the settings without an error, unlike sceAudioChReserve.
void sceAudioOutput2Reserve(CpuContext& c) {
    reserve(audio_state().channels[kOutput2Channel], arg(c, 0), false, kOutputRate);
    result(c, 0);
}

void sceAudioSRCChReserve(CpuContext& c) {
    // A frequency of 0 means the output rate. Mono is asked for by 1 here, not by kMonoFormat as
    // on ordinary channels.
    const uint32_t frequency = arg(c, 1) == 0 ? kOutputRate : arg(c, 1);
    reserve(audio_state().channels[kOutput2Channel], arg(c, 0), arg(c, 2) == 1, frequency);
    result(c, 0);
}

void release_output2(CpuContext& c) {
    release(audio_state().channels[kOutput2Channel]);
    result(c, 0);
}

// Several names share a handler: both spellings of the rest length, and the Output2 and SRC pairs
// for output and release.
constexpr HleFunction kAudioFunctions[] = {
    {"sceAudioChReserve", sceAudioChReserve},
    {"sceAudioChRelease", sceAudioChRelease},
    {"sceAudioOutput", sceAudioOutput},
    {"sceAudioOutputBlocking", sceAudioOutputBlocking},
    {"sceAudioOutputPanned", sceAudioOutputPanned},
    {"sceAudioOutputPannedBlocking", sceAudioOutputPannedBlocking},
    {"sceAudioSetChannelDataLen", sceAudioSetChannelDataLen},
    {"sceAudioChangeChannelConfig", sceAudioChangeChannelConfig},
    {"sceAudioChangeChannelVolume", do_nothing},
    {"sceAudioGetChannelRestLen", sceAudioGetChannelRestLen},
    {"sceAudioGetChannelRestLength", sceAudioGetChannelRestLen},
    {"sceAudioOutput2Reserve", sceAudioOutput2Reserve},
    {"sceAudioSRCChReserve", sceAudioSRCChReserve},
    {"sceAudioOutput2OutputBlocking", output2},
    {"sceAudioSRCOutputBlocking", output2},
    {"sceAudioOutput2Release", release_output2},
    {"sceAudioSRCChRelease", release_output2},
};
// Stops the build when an entry is added or lost without changing this count.
static_assert(std::size(kAudioFunctions) == 17);

}  // namespace

// The one function here visible outside; the handlers are reached through the table.
void register_audio() {
    register_table(kAudioFunctions);
}

}  // namespace psp::hle
