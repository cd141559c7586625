/*
 * Exercises the __sceSas calls the way a guest does, through registers and the name lookup, and
 * writes seed inputs for the fuzz target. The SasCalls fixture clears the process-wide instances
 * before each test, and its helper puts arguments into registers, calls by name and hands back the
 * result. Tests then look at the returned value, at samples in guest memory, or straight at the
 * host-side instance. The seed writer at the end uses none of that; it only builds byte strings
 * and puts them into the build directory.
 */
#include "audio/sas.h"
#include "audio/sas_fuzz_input.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "loader/nid.h"

namespace psp::hle {
namespace {

// The three areas must not overlap: the longest source here is 20000 bytes from kData, and the
// largest grain fills 8192 bytes from kOut. kCore serves only as a key, as the instance state is
// kept on the host.
constexpr uint32_t kCore = 0x08B00000;
constexpr uint32_t kOut = 0x08B10000;
constexpr uint32_t kData = 0x08A00000;

class SasCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        // The instance table outlives a single test, so voices and grains left by an earlier one
        // would otherwise show up here.
        reset_sas_instances();
        register_sas();
    }

    // Calls `name` with a0, a1, ... as given and answers v0.
    uint32_t call(const char* name, std::vector<uint32_t> args) {
        CpuContext context{};
        // Fills consecutive registers from a0, so the argument at index 4 lands in the fifth one,
        // just where the handlers look for it.
        for (size_t i = 0; i < args.size(); ++i) context.gpr[reg::a0 + i] = args[i];
        call_hle(context, nid_of(name));
        return context.gpr[reg::v0];
    }

    int16_t out_sample(uint32_t frame, int side) {
        // Frame 62 on the right side lies 4 * 62 + 2 = 250 bytes into the buffer. The cast brings
        // back the sign that read16 drops.
        return static_cast<int16_t>(read16(kOut + 4 * frame + 2 * static_cast<uint32_t>(side)));
    }

    // A PCM voice at full envelope from its first frame.
    void pcm_voice(uint32_t voice, const std::vector<int16_t>& samples, int32_t loop_pos) {
        // Each use writes to the same place, so a second voice set up this way replaces the
        // samples of the first.
        copy_to_guest(kData, samples.data(), samples.size() * 2);
        EXPECT_EQ(
            call("__sceSasSetVoicePCM", {kCore, voice, kData, static_cast<uint32_t>(samples.size()),
                                         static_cast<uint32_t>(loop_pos)}),
            0u);
        // Flag 1 alone passes the 5 to the attack mode and leaves the other three modes as they
        // were.
        EXPECT_EQ(call("__sceSasSetADSRmode", {kCore, voice, 1, 5}), 0u);
        // Flags 3 write the attack and decay rates. 0x40000000 is full height, the value the
        // EnvelopeHeights test reads back.
        EXPECT_EQ(call("__sceSasSetADSR", {kCore, voice, 3, 0x40000000, 0}), 0u);
        EXPECT_EQ(call("__sceSasSetKeyOn", {kCore, voice}), 0u);
    }
};

struct VoiceCall {
    const char* name;
    std::vector<uint32_t> rest;  // arguments after the voice number
};

// Pairs each of the twelve voice calls with three bad numbers, 36 cases in all.
class SasInvalidVoice : public SasCalls,
                        public ::testing::WithParamInterface<std::tuple<VoiceCall, uint32_t>> {};

TEST_P(SasInvalidVoice, AnswersTheErrorAndChangesNothing) {
    const auto& [function, voice] = GetParam();
    std::vector<uint32_t> args{kCore, voice};
    args.insert(args.end(), function.rest.begin(), function.rest.end());
    EXPECT_EQ(call(function.name, args), kSasErrorInvalidVoice);
    const SasInstance& s = sas_instance(kCore);
    const SasInstance fresh;
    // Walks through all the voices, so that a write landing in the wrong slot, say after a wrapped
    // number, shows up too.
    for (size_t i = 0; i < s.voices.size(); ++i) {
        const SasVoice& v = s.voices[i];
        const SasVoice& d = fresh.voices[i];
        EXPECT_EQ(v.type, d.type);
        EXPECT_EQ(v.on, d.on);
        EXPECT_EQ(v.pitch, d.pitch);
        EXPECT_EQ(v.vol_l, d.vol_l);
        EXPECT_EQ(v.fx_r, d.fx_r);
        EXPECT_EQ(v.env.sustain_level, d.env.sustain_level);
        EXPECT_EQ(v.env.attack_rate, d.env.attack_rate);
        EXPECT_EQ(v.env.release_mode, d.env.release_mode);
    }
}

// 32 is the first number past the end. The other two are negative when read as signed, so a signed
// comparison in the handler would let them through.
INSTANTIATE_TEST_SUITE_P(
    Sas, SasInvalidVoice,
    ::testing::Combine(
        ::testing::Values(
            VoiceCall{"__sceSasSetVoice", {kData, 64, 1}},
            VoiceCall{"__sceSasSetVoicePCM", {kData, 64, 0}}, VoiceCall{"__sceSasSetNoise", {5}},
            VoiceCall{"__sceSasSetPitch", {0x800}}, VoiceCall{"__sceSasSetVolume", {1, 2, 3, 4}},
            VoiceCall{"__sceSasSetSL", {100}}, VoiceCall{"__sceSasSetADSR", {15, 1, 2, 3, 4}},
            VoiceCall{"__sceSasSetADSRmode", {15, 4, 4, 4, 4}},
            VoiceCall{"__sceSasSetSimpleADSR", {0x00FF, 0x1FC0}}, VoiceCall{"__sceSasSetKeyOn", {}},
            VoiceCall{"__sceSasSetKeyOff", {}}, VoiceCall{"__sceSasGetEnvelopeHeight", {}}),
        ::testing::Values(32u, 0x80000000u, 0xFFFFFFFFu)),
    [](const auto& p) {
        // Skips the eight characters of "__sceSas", which gives names such as SetPitch_32. Test
        // names have to be unique, hence the voice number.
        const char* name = std::get<0>(p.param).name;
        return std::string(name + 8) + "_" + std::to_string(std::get<1>(p.param));
    });

struct GrainCase {
    uint32_t requested, stored;
};

class SasGrain : public SasCalls, public ::testing::WithParamInterface<GrainCase> {};

TEST_P(SasGrain, IsClampedBySetGrainAndInit) {
    EXPECT_EQ(call("__sceSasSetGrain", {kCore, GetParam().requested}), 0u);
    EXPECT_EQ(call("__sceSasGetGrain", {kCore}), GetParam().stored);
    // Init goes to a second core, so the value read back next cannot be left over from SetGrain.
    EXPECT_EQ(call("__sceSasInit", {kCore + 0x100, GetParam().requested, 32, 1, 44100}), 0u);
    EXPECT_EQ(call("__sceSasGetGrain", {kCore + 0x100}), GetParam().stored);
}

// Values on and just below the lower limit, on and above the upper one, and one in between.
// 0xFFFFFFFF must end at 2048, which shows that the grain is treated as unsigned.
INSTANTIATE_TEST_SUITE_P(Sas, SasGrain,
                         ::testing::Values(GrainCase{10, 64}, GrainCase{5000, 2048},
                                           GrainCase{0xFFFFFFFF, 2048}, GrainCase{63, 64},
                                           GrainCase{64, 64}, GrainCase{2048, 2048},
                                           GrainCase{300, 300}));

TEST_F(SasCalls, FreshInstanceDefaults) {
    // All 32 end bits are set because no voice has been keyed on.
    EXPECT_EQ(call("__sceSasGetEndFlag", {kCore}), 0xFFFFFFFFu);
    EXPECT_EQ(call("__sceSasGetPauseFlag", {kCore}), 0u);
    EXPECT_EQ(call("__sceSasGetGrain", {kCore}), 256u);
    EXPECT_EQ(call("__sceSasGetOutputmode", {kCore}), 0u);
}

TEST_F(SasCalls, InstancesAreKeptApartByCoreAddress) {
    call("__sceSasSetGrain", {kCore, 100});
    // The cores are only 0x40 bytes apart, which is enough because each address has its own
    // host-side instance.
    call("__sceSasSetGrain", {kCore + 0x40, 200});
    EXPECT_EQ(call("__sceSasGetGrain", {kCore}), 100u);
    EXPECT_EQ(call("__sceSasGetGrain", {kCore + 0x40}), 200u);
    // The uncached alias of the same memory is the same core structure.
    EXPECT_EQ(call("__sceSasGetGrain", {kCore | 0x40000000}), 100u);
}

TEST_F(SasCalls, InitResetsEverythingAndStoresTheOutputMode) {
    // Gives Init something to undo: a sounding voice, a pause bit and a reverb type. Each of them
    // is checked below.
    pcm_voice(3, std::vector<int16_t>(1000, 100), -1);
    call("__sceSasSetPause", {kCore, 1u << 3, 1});
    call("__sceSasRevType", {kCore, 4});
    EXPECT_EQ(call("__sceSasInit", {kCore, 512, 32, 1, 44100}), 0u);
    EXPECT_EQ(call("__sceSasGetEndFlag", {kCore}), 0xFFFFFFFFu);
    EXPECT_EQ(call("__sceSasGetPauseFlag", {kCore}), 0u);
    EXPECT_EQ(call("__sceSasGetOutputmode", {kCore}), 1u);
    EXPECT_EQ(sas_instance(kCore).reverb.type, 0);
    EXPECT_EQ(sas_instance(kCore).voices[3].type, kVoiceNone);
}

TEST_F(SasCalls, PitchIsLimited) {
    call("__sceSasSetPitch", {kCore, 0, 0x8000});
    EXPECT_EQ(sas_instance(kCore).voices[0].pitch, 0x4000);
    // As a signed number this would be -1 and pass under a signed limit.
    call("__sceSasSetPitch", {kCore, 0, 0xFFFFFFFF});
    EXPECT_EQ(sas_instance(kCore).voices[0].pitch, 0x4000);
    call("__sceSasSetPitch", {kCore, 0, 0x123});
    EXPECT_EQ(sas_instance(kCore).voices[0].pitch, 0x123);
}

TEST_F(SasCalls, AdsrSettersTakeOnlyTheFlaggedValues) {
    // Bits 1 and 3 select decay and release, so -22 and 44 are stored while 11 and 33 are ignored.
    call("__sceSasSetADSR", {kCore, 1, 0b1010, 11, static_cast<uint32_t>(-22), 33, 44});
    // Bits 0 and 2 select attack and sustain; the decay and release modes checked below are the
    // defaults, 1.
    call("__sceSasSetADSRmode", {kCore, 1, 0b0101, 5, 6, 7, 8});
    call("__sceSasSetSL", {kCore, 1, 0xFFFFFFFF});
    const SasEnvelope& e = sas_instance(kCore).voices[1].env;
    EXPECT_EQ(e.attack_rate, 0);
    EXPECT_EQ(e.decay_rate, -22);
    EXPECT_EQ(e.sustain_rate, 0);
    EXPECT_EQ(e.release_rate, 44);
    EXPECT_EQ(e.attack_mode, 5);
    EXPECT_EQ(e.decay_mode, 1);
    EXPECT_EQ(e.sustain_mode, 7);
    EXPECT_EQ(e.release_mode, 1);
    // Would be 4294967295 if the setter widened the argument without its sign.
    EXPECT_EQ(e.sustain_level, -1);
}

TEST_F(SasCalls, PcmVoiceLoopsAndAnUnloopedOneSetsItsEndFlag) {
    call("__sceSasSetGrain", {kCore, 400});
    std::vector<int16_t> samples(100);
    for (int i = 0; i < 100; ++i)
        samples[static_cast<size_t>(i)] = static_cast<int16_t>(10 * i + 10);
    // Loops back to sample 50 after sample 99, so the repeated part is 50 samples long.
    pcm_voice(0, samples, 50);
    EXPECT_EQ(call("__sceSasCore", {kCore, kOut}), 0u);
    // Output runs one frame behind the source, so frame 1 carries sample 0 and the check starts
    // there. Frame 175 has played 174 samples: 50 + 74 % 50 = 74, which is the value 750.
    for (uint32_t t = 1; t < 400; ++t) {
        const uint32_t played = t - 1;
        const uint32_t index = played < 100 ? played : 50 + (played - 100) % 50;
        ASSERT_EQ(out_sample(t, 0), samples[index]) << "frame " << t;
    }
    // Bit 0 is clear because the looped voice is still on after 400 frames.
    EXPECT_EQ(call("__sceSasGetEndFlag", {kCore}), 0xFFFFFFFEu);

    pcm_voice(0, samples, -1);
    call("__sceSasCore", {kCore, kOut});
    // With no loop the last sample, 1000, comes out at frame 100, and from frame 101 the voice is
    // silent.
    EXPECT_EQ(out_sample(100, 0), samples[99]);
    EXPECT_EQ(out_sample(101, 0), 0);
    EXPECT_EQ(call("__sceSasGetEndFlag", {kCore}), 0xFFFFFFFFu);
}

TEST_F(SasCalls, PauseFlagsFollowTheMask) {
    // The mask names voices 0, 2 and 31, so the top bit is covered as well.
    EXPECT_EQ(call("__sceSasSetPause", {kCore, 0x80000005, 1}), 0u);
    EXPECT_EQ(call("__sceSasGetPauseFlag", {kCore}), 0x80000005u);
    // Clearing voice 2 must leave the other two paused, since a mask touches only the voices it
    // names.
    call("__sceSasSetPause", {kCore, 0x00000004, 0});
    EXPECT_EQ(call("__sceSasGetPauseFlag", {kCore}), 0x80000001u);
}

TEST_F(SasCalls, EnvelopeHeights) {
    // 1000 samples outlast the default grain of 256, so the voice is still at full height when it
    // is read.
    pcm_voice(2, std::vector<int16_t>(1000, 100), -1);
    call("__sceSasCore", {kCore, kOut});
    EXPECT_EQ(call("__sceSasGetEnvelopeHeight", {kCore, 2}), 0x40000000u);
    EXPECT_EQ(call("__sceSasGetEnvelopeHeight", {kCore, 1}), 0u);
    // Set directly to show that a negative height is handed over as its raw bits, 0xFFFFFFFE.
    sas_instance(kCore).voices[5].env.height = -2;
    // The buffer still holds the rendered grain, so a height that was not written would leave old
    // samples behind and fail the zero checks.
    EXPECT_EQ(call("__sceSasGetAllEnvelopeHeights", {kCore, kOut}), 0u);
    for (uint32_t i = 0; i < 32; ++i) {
        const uint32_t expected = i == 2 ? 0x40000000u : i == 5 ? 0xFFFFFFFEu : 0u;
        EXPECT_EQ(read32(kOut + 4 * i), expected) << "voice " << i;
    }
}

TEST_F(SasCalls, KeyOffReleasesAndTheVoiceEnds) {
    // Far more samples than the two grains use, so the end flag can only come from the release and
    // not from the source running out.
    pcm_voice(0, std::vector<int16_t>(10000, 100), -1);
    // Flag 8 picks the release value, the last one; the zeros before it only fill the fixed
    // places.
    call("__sceSasSetADSRmode", {kCore, 0, 8, 0, 0, 0, 1});
    call("__sceSasSetADSR", {kCore, 0, 8, 0, 0, 0, 0x01000000});  // 64 frames from full
    call("__sceSasCore", {kCore, kOut});
    EXPECT_EQ(call("__sceSasGetEndFlag", {kCore}), 0xFFFFFFFEu);
    EXPECT_EQ(call("__sceSasSetKeyOff", {kCore, 0}), 0u);
    call("__sceSasCore", {kCore, kOut});
    EXPECT_EQ(call("__sceSasGetEndFlag", {kCore}), 0xFFFFFFFFu);
    // The first frame after key-off is already one step down, so frame 62 has taken 63 of the 64
    // steps. 100 / 64 is cut down to 1.
    EXPECT_EQ(out_sample(62, 0), 1);  // 100 at a height of 1/64
    EXPECT_EQ(out_sample(63, 0), 0);
}

TEST_F(SasCalls, CoreWithMixAddsTheBufferAtItsVolumes) {
    call("__sceSasSetGrain", {kCore, 64});
    // Turns off both the dry and the wet sum, leaving the mix input as the only thing heard.
    call("__sceSasRevVON", {kCore, 0, 0});
    for (uint32_t t = 0; t < 64; ++t) {
        write16(kOut + 4 * t, 1000);
        write16(kOut + 4 * t + 2, static_cast<uint16_t>(-1000));
    }
    // 0x1000 is full volume, so the left side is halved, 1000 to 500, and the right side passes
    // unchanged.
    EXPECT_EQ(call("__sceSasCoreWithMix", {kCore, kOut, 0x800, 0x1000}), 0u);
    for (uint32_t t = 0; t < 64; ++t) {
        ASSERT_EQ(out_sample(t, 0), 500);
        ASSERT_EQ(out_sample(t, 1), -1000);
    }
}

TEST_F(SasCalls, ReverbSettersStoreTheirParameters) {
    EXPECT_EQ(call("__sceSasRevType", {kCore, 12}), 0u);
    // The setters do not limit their values, so a feedback of -1 and the type 12 above are stored
    // as given.
    EXPECT_EQ(call("__sceSasRevParam", {kCore, 3, 0xFFFFFFFF}), 0u);
    EXPECT_EQ(call("__sceSasRevEVOL", {kCore, 0x800, 0x900}), 0u);
    // 2 must count as on, since the flag is tested for being non-zero and not for being 1.
    EXPECT_EQ(call("__sceSasRevVON", {kCore, 0, 2}), 0u);
    const SasReverb& r = sas_instance(kCore).reverb;
    EXPECT_EQ(r.type, 12);
    EXPECT_EQ(r.delay, 3);
    EXPECT_EQ(r.feedback, -1);
    EXPECT_EQ(r.evol_l, 0x800);
    EXPECT_EQ(r.evol_r, 0x900);
    EXPECT_FALSE(r.dry_on);
    EXPECT_TRUE(r.wet_on);
}

using SasCallsDeathTest = SasCalls;

TEST_F(SasCallsDeathTest, OutputBufferOutsideGuestMemoryIsTheGuestFault) {
    // The default grain needs 1024 bytes but only 256 are left, so the fault names the first
    // address past the end.
    EXPECT_DEATH(call("__sceSasCore", {kCore, 0x0BFFFF00}), "invalid guest address 0x0C000000");
    // The heights need 128 bytes and only 16 fit before 0x00014000.
    EXPECT_DEATH(call("__sceSasGetAllEnvelopeHeights", {kCore, 0x00013FF0}),
                 "invalid guest address 0x00014000");
}

TEST_F(SasCallsDeathTest, VoiceDataOutsideGuestMemoryIsTheGuestFault) {
    // Four samples take 8 bytes, of which 4 fit. Setting the source and keying on do not fault;
    // the fault comes when Core reads the samples.
    call("__sceSasSetVoicePCM", {kCore, 0, 0x0BFFFFFC, 4, 0xFFFFFFFF});
    call("__sceSasSetKeyOn", {kCore, 0});
    EXPECT_DEATH(call("__sceSasCore", {kCore, kOut}), "invalid guest address 0x0C000000");
}

// Seeds of the fuzz target: each family of voices and the reverb, from the calls a game makes.
TEST(SasFuzzSeeds, Write) {
    using namespace sas_fuzz;
    // Without a build directory there is nowhere to put the seeds, so the test is skipped and does
    // not fail.
    const char* build = std::getenv("TESSARA_BUILD_DIR");
    if (build == nullptr) GTEST_SKIP() << "TESSARA_BUILD_DIR is not set";
    const auto seeds = std::filesystem::path(build) / "fuzz-seeds" / "sas";
    std::filesystem::create_directories(seeds);
    // Each run writes under its own name and renames, as two runs of this test may overlap.
    auto put = [&](const std::string& name, const Builder& input) {
        const auto part = seeds / ("." + name + "." + std::to_string(getpid()));
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is renamed.
        std::ofstream(part, std::ios::binary)
            .write(reinterpret_cast<const char*>(input.bytes.data()),
                   static_cast<std::streamsize>(input.bytes.size()));
        std::filesystem::rename(part, seeds / name);
    };

    // Four blocks of 16 bytes, matching the 64 passed to SetVoice below.
    std::vector<uint8_t> vag(4 * 16, 0x37);
    vag[0] = 0x28, vag[1] = 0x04, vag[16] = 0x4C, vag[17] = 0x00, vag[32] = 0x11, vag[33] = 0x01;
    vag[48] = 0x00, vag[49] = 0x07;
    // The words leave out the core address and begin with the argument after it. One Core comes
    // before key-off and one after, so the voice is rendered both held and released.
    put("vag_loop_reverb", Builder(vag)
                               .call(Call::Init, {1024, 32, 0, 44100})
                               .call(Call::SetVoice, {0, 0, 64, 1})
                               .call(Call::SetVolume, {0, 0x1000, 0x1000, 0x800, 0x800})
                               .call(Call::SetSimpleADSR, {0, 0x000F, 0x1FC0})
                               .call(Call::RevType, {5})
                               .call(Call::RevParam, {10, 80})
                               .call(Call::RevEVOL, {0x1000, 0x1000})
                               .call(Call::RevVON, {1, 1})
                               .call(Call::SetKeyOn, {0})
                               .call(Call::Core, {})
                               .call(Call::SetKeyOff, {0})
                               .call(Call::Core, {})
                               .call(Call::GetAllEnvelopeHeights, {}));
    // 200 bytes make the 100 samples that SetVoicePCM asks for, with its loop at 50. The product
    // is cut to a byte, so index 7 gives 259 - 256 = 3.
    std::vector<uint8_t> pcm(200);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 37);
    put("pcm_pitch_adsr", Builder(pcm)
                              .call(Call::SetVoicePCM, {1, 0, 100, 50})
                              .call(Call::SetPitch, {1, 0x2800})
                              .call(Call::SetADSRmode, {1, 15, 4, 3, 2, 3})
                              .call(Call::SetADSR, {1, 15, 0x1000000, 0x2000000, 0x300, 0x40000})
                              .call(Call::SetSL, {1, 0x20000000})
                              .call(Call::SetKeyOn, {1})
                              .call(Call::Core, {})
                              .call(Call::CoreWithMix, {0, 0x800, 0x800})
                              .call(Call::GetEndFlag, {}));
    // Needs no data block. Pause mask 4 is voice 2, so the first Core runs with it paused and the
    // second with it playing; voice 33 at the end takes the invalid-voice path.
    put("noise_pause", Builder({})
                           .call(Call::SetGrain, {64})
                           .call(Call::SetNoise, {2, 12})
                           .call(Call::SetKeyOn, {2})
                           .call(Call::SetPause, {4, 1})
                           .call(Call::Core, {})
                           .call(Call::SetPause, {4, 0})
                           .call(Call::Core, {})
                           .call(Call::GetEnvelopeHeight, {2})
                           .call(Call::SetPitch, {33, 1}));
}

}  // namespace
}  // namespace psp::hle
