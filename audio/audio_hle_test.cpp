// The sceAudio functions through the system-call gate: reservation and its error codes, outputs
// on good and bad channels, and blocking outputs paced by guest time in a guest thread.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "audio/audio_hle.h"
#include "audio/channels.h"
#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"
#include "kernel/test_code.h"
#include "loader/nid.h"

namespace psp::hle {
namespace {

namespace as = test_asm;

constexpr uint32_t kBuffer = 0x08A00000;

// Puts the arguments in a0 upward on a fresh context, so no register value carries over from one
// call to the next.
uint32_t call(const char* function, std::initializer_list<uint32_t> args) {
    CpuContext c;
    int index = 0;
    for (uint32_t value : args) c.gpr[reg::a0 + index++] = value;
    // A marker that no test expects, so a function that leaves v0 alone shows up as a wrong
    // result.
    c.gpr[reg::v0] = 0xDEADBEEF;
    call_hle(c, nid_of(function));
    return c.gpr[reg::v0];
}

constexpr uint32_t kAny = 0xFFFFFFFF;  // channel -1

// The channels live in a process-wide static, so they are reset around each test; otherwise a
// reservation left by one test could make the next one fail.
class AudioFunctions : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        install_hooks(nullptr, nullptr);
        register_audio();
        reset_audio_state();
        // A 512-frame stereo block reads 1024 of these samples, and the constant 1000 makes a
        // volume easy to check: half gives 500.
        std::vector<int16_t> tone(2048, 1000);
        copy_to_guest(kBuffer, tone.data(), tone.size() * 2);
    }
    void TearDown() override { reset_audio_state(); }
    const AudioChannel& channel(int index) const { return audio_state().channels[index]; }
    Kernel k;
};

// Each step: the channels reserved beforehand, the call, and its result.
struct ReserveCase {
    const char* what;
    std::vector<int> reserved;
    uint32_t channel;
    uint32_t expected;
};

// The state is reset for each case, so their order does not matter. The channel is taken as
// signed: 0x80000000 is negative and means any, while 0x7FFFFFFF is positive and out of range.
TEST_F(AudioFunctions, ReserveTakesTheChannelOrTheHighestFreeOne) {
    const ReserveCase cases[] = {
        {"any, all free", {}, kAny, 7},
        {"any, 5-7 taken", {5, 6, 7}, kAny, 4},
        {"any, 7 free", {0, 1, 2, 3, 4, 5, 6}, kAny, 7},
        {"any, none free", {0, 1, 2, 3, 4, 5, 6, 7}, kAny, kErrorNoFreeChannel},
        {"any negative", {7}, 0x80000000, 6},
        {"given free", {}, 3, 3},
        {"given taken", {3}, 3, kErrorInvalidChannel},
        {"above 7", {}, 8, kErrorInvalidChannel},
        {"far above", {}, 0x7FFFFFFF, kErrorInvalidChannel},
    };
    for (const ReserveCase& c : cases) {
        SCOPED_TRACE(c.what);
        reset_audio_state();
        for (int index : c.reserved) {
            // Reserved with 256 and stereo, unlike the call under test, so the 512 and mono
            // checked below can only come from that call.
            ASSERT_EQ(call("sceAudioChReserve", {static_cast<uint32_t>(index), 256, 0}),
                      static_cast<uint32_t>(index));
        }
        EXPECT_EQ(call("sceAudioChReserve", {c.channel, 512, 0x10}), c.expected);
        if (c.expected < 8) {
            const AudioChannel& got = channel(static_cast<int>(c.expected));
            EXPECT_TRUE(got.reserved);
            EXPECT_EQ(got.sample_count, 512u);
            EXPECT_TRUE(got.mono);
            EXPECT_EQ(got.frequency, 44100u);
            EXPECT_EQ(got.end_time, 0u);
        }
    }
}

// Nothing mixes the queue here, so its length stays put: 64 stereo frames are 128 queued samples,
// and both rest-length functions report 64. Releasing channel 9 or -1 returns 0 rather than an
// error.
TEST_F(AudioFunctions, ReleaseFreesTheChannelButItsQueuePlaysOut) {
    ASSERT_EQ(call("sceAudioChReserve", {2, 64, 0}), 2u);
    EXPECT_EQ(call("sceAudioOutput", {2, 0x8000, kBuffer}), 64u);
    EXPECT_EQ(call("sceAudioChRelease", {2}), 0u);
    EXPECT_FALSE(channel(2).reserved);
    EXPECT_EQ(call("sceAudioGetChannelRestLen", {2}), 64u);
    EXPECT_EQ(call("sceAudioGetChannelRestLength", {2}), 64u);
    EXPECT_EQ(call("sceAudioOutput", {2, 0x8000, kBuffer}), kErrorInvalidChannel);
    EXPECT_EQ(call("sceAudioChReserve", {2, 64, 0}), 2u);  // free again
    EXPECT_EQ(call("sceAudioChRelease", {9}), 0u);
    EXPECT_EQ(call("sceAudioChRelease", {kAny}), 0u);
    EXPECT_EQ(call("sceAudioGetChannelRestLen", {8}), 0u);
}

// Every call that needs a reserved channel, on a free one, one above 7 and a negative one: the
// error code, and nothing queued.
TEST_F(AudioFunctions, CallsOnChannelsThatAreNotReservedFail) {
    struct Case {
        const char* function;
        std::vector<uint32_t> rest;  // the arguments after the channel
    };
    const Case cases[] = {
        {"sceAudioOutput", {0x8000, kBuffer}},
        {"sceAudioOutputBlocking", {0x8000, kBuffer}},
        {"sceAudioOutputPanned", {0x8000, 0x8000, kBuffer}},
        {"sceAudioOutputPannedBlocking", {0x8000, 0x8000, kBuffer}},
        {"sceAudioSetChannelDataLen", {128}},
        {"sceAudioChangeChannelConfig", {0x10}},
    };
    for (const Case& c : cases) {
        for (uint32_t index : {0u, 8u, kAny}) {
            SCOPED_TRACE(testing::Message() << c.function << " on " << index);
            CpuContext context;
            context.gpr[reg::a0] = index;
            for (size_t i = 0; i < c.rest.size(); ++i) context.gpr[reg::a1 + i] = c.rest[i];
            call_hle(context, nid_of(c.function));
            EXPECT_EQ(context.gpr[reg::v0], kErrorInvalidChannel);
        }
    }
    for (const ChannelQueue& queue : audio_state().queues) EXPECT_TRUE(queue.empty());
    // These two take no channel number, the volume comes first; they fail because channel 8 is not
    // reserved after the reset in SetUp.
    EXPECT_EQ(call("sceAudioOutput2OutputBlocking", {0x8000, kBuffer}), kErrorInvalidChannel);
    EXPECT_EQ(call("sceAudioSRCOutputBlocking", {0x8000, kBuffer}), kErrorInvalidChannel);
}

TEST_F(AudioFunctions, ConfigurationOfAReservedChannel) {
    ASSERT_EQ(call("sceAudioChReserve", {1, 64, 0}), 1u);
    EXPECT_FALSE(channel(1).mono);
    EXPECT_EQ(call("sceAudioChangeChannelConfig", {1, 0x10}), 0u);
    EXPECT_TRUE(channel(1).mono);
    EXPECT_EQ(call("sceAudioSetChannelDataLen", {1, 100}), 0u);
    // The result is the new length, 100, not the reserved 64. Mono gives 100 frames of two
    // samples, 200 in all, with the left at full volume (1000) and the right at 0x4000 / 0x8000,
    // half of it (500).
    EXPECT_EQ(call("sceAudioOutputPanned", {1, 0x8000, 0x4000, kBuffer}), 100u);
    const ChannelQueue& q = audio_state().queues[1];
    ASSERT_EQ(q.size(), 200u);
    EXPECT_EQ(q[0], 1000);
    EXPECT_EQ(q[1], 500);
    EXPECT_EQ(call("sceAudioChangeChannelVolume", {1, 0, 0}), 0u);
}

// Either family may release what the other reserved: the second SRC reservation is freed by the
// Output2 call. The last SRC argument is 1 for mono and 2 for stereo, and a frequency of 0 is
// stored as 44100.
TEST_F(AudioFunctions, Output2AndSrcShareChannel8) {
    EXPECT_EQ(call("sceAudioSRCChReserve", {1024, 22050, 1}), 0u);
    EXPECT_TRUE(channel(8).reserved);
    EXPECT_TRUE(channel(8).mono);
    EXPECT_EQ(channel(8).frequency, 22050u);
    EXPECT_EQ(call("sceAudioSRCChRelease", {}), 0u);
    EXPECT_FALSE(channel(8).reserved);
    EXPECT_EQ(call("sceAudioSRCChReserve", {256, 0, 2}), 0u);
    EXPECT_FALSE(channel(8).mono);
    EXPECT_EQ(channel(8).frequency, 44100u);
    EXPECT_EQ(call("sceAudioOutput2Release", {}), 0u);
    EXPECT_EQ(call("sceAudioOutput2Reserve", {512}), 0u);
    EXPECT_EQ(channel(8).sample_count, 512u);
    EXPECT_FALSE(channel(8).mono);
    // Channel 8 is not one of the ordinary channels.
    EXPECT_EQ(call("sceAudioOutput", {8, 0x8000, kBuffer}), kErrorInvalidChannel);
}

using AudioFunctionsDeathTest = AudioFunctions;

// A block that runs off the end of guest memory is the fatal guest fault, at the first address
// outside, before anything is queued.
TEST_F(AudioFunctionsDeathTest, BlockOutsideGuestMemoryIsTheGuestFault) {
    // The threadsafe style runs the test again from its start in a child process, so the
    // reservation below is made there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(call("sceAudioChReserve", {0, 512, 0}), 0u);
    // 512 stereo frames are 2048 bytes, but only 256 lie between 0x0BFFFF00 and 0x0C000000.
    EXPECT_DEATH(call("sceAudioOutput", {0, 0x8000, 0x0BFFFF00}),
                 "invalid guest address 0x0C000000");
    EXPECT_DEATH(call("sceAudioOutput", {0, 0x8000, 0x0C000000}),
                 "invalid guest address 0x0C000000");
    EXPECT_DEATH(call("sceAudioOutput", {0, 0x8000, 0x00020000}),
                 "invalid guest address 0x00020000");
}

// Guest threads that output blocks and note the guest time and the result after each call.
class BlockingOutput : public AudioFunctions {
  protected:
    struct Note {
        uint64_t time;
        uint32_t result;
    };
    // Static because note is registered as a plain function and has no fixture to reach; the list
    // outlives a test, so SetUp clears it.
    static std::vector<Note>& notes() {
        static std::vector<Note> list;
        return list;
    }
    // v0 still holds the result of the call just before. The first note of a thread has no such
    // call, so its result means nothing.
    static void note(CpuContext& c) { notes().push_back({kernel().now(), c.gpr[reg::v0]}); }

    void SetUp() override {
        AudioFunctions::SetUp();
        notes().clear();
        register_hle("tessaraAudioTestNote", note);
    }

    // A thread that notes the time, then makes each call (a0..a2) and notes after it.
    void run_thread(const char* function, const std::vector<std::vector<uint32_t>>& calls) {
        test_code::Assembler code;
        const uint32_t stub = code.stub(function);
        const uint32_t note_stub = code.stub("tessaraAudioTestNote");
        const uint32_t entry = code.begin_function();
        code.emit(as::jal(note_stub));
        code.emit(as::nop);
        for (const std::vector<uint32_t>& args : calls) {
            // Four registers at most, so a call listed here may not have more than four arguments.
            const as::Reg registers[] = {as::a0, as::a1, as::a2, as::a3};
            for (size_t i = 0; i < args.size(); ++i) code.load_immediate(registers[i], args[i]);
            code.emit(as::jal(stub));
            code.emit(as::nop);
            code.emit(as::jal(note_stub));
            code.emit(as::nop);
        }
        code.end_function(0);
        ASSERT_TRUE(code.load());
        Thread* thread = k.create_thread("player", entry, 0x20, 0x1000, 0, 0);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(k.start_thread(*thread, 0, 0), 0u);
        // One note comes before the calls, hence the + 1. The limit of 100 slices makes a thread
        // that never wakes fail the check below instead of hanging the test.
        for (int slice = 0; slice < 100 && notes().size() < calls.size() + 1; ++slice) {
            k.run_slice(kVblankPeriodUs);
        }
        ASSERT_EQ(notes().size(), calls.size() + 1);
    }

    // Guest time taken by call i (the gate's post-call step is not installed, so calls that do
    // not wait take none).
    uint64_t waited(size_t i) const { return notes()[i + 1].time - notes()[i].time; }
};

// 512 * 1000000 / 44100 is 11609.97, rounded down to 11609. The channel has no earlier end time,
// so the wait runs from now.
TEST_F(BlockingOutput, FirstBlockWaitsItsOwnDuration) {
    ASSERT_EQ(call("sceAudioChReserve", {0, 512, 0}), 0u);
    run_thread("sceAudioOutputBlocking", {{0, 0x8000, kBuffer}});
    EXPECT_EQ(waited(0), 11609u);
    EXPECT_EQ(notes()[1].result, 512u);
    EXPECT_EQ(audio_state().queues[0].size(), 1024u);
}

// queue_block returns early for address 0, yet the end time still moves on by a block, so the
// thread is paced the same with or without sound.
TEST_F(BlockingOutput, NullBufferQueuesNothingButStillWaits) {
    ASSERT_EQ(call("sceAudioChReserve", {0, 512, 0}), 0u);
    run_thread("sceAudioOutputPannedBlocking", {{0, 0x8000, 0x8000, 0}});
    EXPECT_EQ(waited(0), 11609u);
    EXPECT_EQ(notes()[1].result, 512u);
    EXPECT_TRUE(audio_state().queues[0].empty());
}

// After a non-blocking block, the blocking one queues behind it: the thread runs one block ahead.
TEST_F(BlockingOutput, BlocksQueueBehindEachOtherUpToTwoDurations) {
    ASSERT_EQ(call("sceAudioChReserve", {0, 512, 0}), 0u);
    // Uncapped, the first block would end at 111609; the cap of two blocks after now, 23218, wins.
    audio_state().channels[0].end_time = 100000;  // far ahead of guest time
    run_thread("sceAudioOutputBlocking", {{0, 0x8000, kBuffer}, {0, 0x8000, kBuffer}});
    EXPECT_EQ(waited(0), 2 * 11609u);
    // Woken at the end it stored, the next block ends one duration later.
    EXPECT_EQ(waited(1), 11609u);
}

// 512 input frames at 22050 Hz last 23219 microseconds and become 1024 output frames, so two calls
// queue 4096 samples. The result stays the input count, 512.
TEST_F(BlockingOutput, SrcChannelIsPacedAtItsOwnRate) {
    ASSERT_EQ(call("sceAudioSRCChReserve", {512, 22050, 1}), 0u);
    run_thread("sceAudioSRCOutputBlocking", {{0x8000, kBuffer}, {0x8000, kBuffer}});
    EXPECT_EQ(waited(0), 23219u);
    EXPECT_EQ(notes()[1].result, 512u);
    EXPECT_EQ(notes()[2].result, 512u);
    EXPECT_EQ(audio_state().queues[8].size(), 2u * 2 * 1024);
}

// Channel 5 was never reserved, so the call returns its error at once and guest time stands still
// between the two notes.
TEST_F(BlockingOutput, FailedCallDoesNotWait) {
    run_thread("sceAudioOutputBlocking", {{5, 0x8000, kBuffer}});
    EXPECT_EQ(waited(0), 0u);
    EXPECT_EQ(notes()[1].result, kErrorInvalidChannel);
}

}  // namespace
}  // namespace psp::hle
