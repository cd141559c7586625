/*
 * Checks how a grain of stereo output is built from the voices, the reverb and the previous
 * contents of the buffer. The usual setup copies 16-bit samples to guest memory, keys a voice on,
 * renders one or more grains and compares exact values. A keyed voice starts from silence, so at
 * unit pitch its first source sample appears at frame 1, which is why many checks read out[2] and
 * out[3], the left and right of that frame. The reverb tests look for the first echo of a single
 * impulse or read the tap values directly.
 */
#include "audio/sas_mix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/guest_memory.h"

namespace psp::hle {
namespace {

constexpr uint32_t kData = 0x08A00000;

// A voice whose envelope is full from its first frame and stays there (attack sets the height
// directly, decay by 0 never reaches the sustain level of 0).
void full_envelope(SasVoice& v) {
    v.env.attack_mode = 5;
    v.env.attack_rate = kEnvelopeFull;
    v.env.decay_rate = 0;
}

// A PCM voice on the samples `samples`, keyed on.
void pcm_voice(SasVoice& v, const std::vector<int16_t>& samples, uint32_t address = kData) {
    // The samples have to be in guest memory and the source set before key_on, because key_on
    // ignores a voice without a source and fetches the first sample at once.
    copy_to_guest(address, samples.data(), samples.size() * 2);
    set_pcm_source(v, address, static_cast<uint32_t>(samples.size()), -1);
    full_envelope(v);
    key_on(v);
}

std::vector<int16_t> render(SasInstance& s, int grains = 1, const SasMixIn* mix = nullptr,
                            int16_t fill = 0) {
    std::vector<int16_t> all;
    for (int g = 0; g < grains; ++g) {
        // Each grain gets a freshly filled buffer, so with `mix` every grain sees `fill` again and
        // not the output of the grain before it.
        std::vector<int16_t> frames(size_t{s.grain} * 2, fill);
        render_grain(s, frames, mix);
        all.insert(all.end(), frames.begin(), frames.end());
    }
    return all;
}

std::vector<int16_t> left(const std::vector<int16_t>& frames, size_t count) {
    std::vector<int16_t> out;
    // Left samples sit at the even indices; `count` must not exceed the number of rendered frames.
    for (size_t i = 0; i < count; ++i) out.push_back(frames[2 * i]);
    return out;
}

class SasMix : public ::testing::Test {
  protected:
    // Guest memory must be reserved before a test copies samples into it. The grain of 64 frames
    // is the default here; a test that needs longer output raises it.
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        s_.grain = kSasGrainMin;
    }
    SasInstance s_;
};

struct PitchCase {
    const char* name;
    int32_t pitch;
    std::vector<int16_t> expected;  // first left samples for the source 100, 200, 300, ...
};

class SasPitch : public SasMix, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(SasPitch, StepsAndInterpolatesTheSource) {
    std::vector<int16_t> ramp(40);
    for (int i = 0; i < 40; ++i) ramp[static_cast<size_t>(i)] = static_cast<int16_t>(100 * (i + 1));
    // With pitch 0x1800 the phase after frame 0 is 0x1800: one step moves prev to 100 and cur to
    // 200, and the remaining 0x800 is half way, so frame 1 is 150.
    s_.voices[0].pitch = GetParam().pitch;
    pcm_voice(s_.voices[0], ramp);
    const std::vector<int16_t>& expected = GetParam().expected;
    EXPECT_EQ(left(render(s_), expected.size()), expected);
}

// The play position starts one frame before the first sample, which is therefore reached after
// one step.
INSTANTIATE_TEST_SUITE_P(
    Sas, SasPitch,
    ::testing::Values(PitchCase{"Unit", 0x1000, {0, 100, 200, 300, 400, 500}},
                      PitchCase{"Half", 0x800, {0, 50, 100, 150, 200, 250}},
                      PitchCase{"Double", 0x2000, {0, 200, 400, 600, 800}},
                      PitchCase{"OneAndAHalf", 0x1800, {0, 150, 300, 450, 600}},
                      PitchCase{"Quarter", 0x400, {0, 25, 50, 75, 100, 125}},
                      PitchCase{"Zero", 0, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<PitchCase>& p) { return std::string(p.param.name); });

TEST_F(SasMix, VoiceWhoseSourceRunsOutPlaysOneMoreStepAndStops) {
    pcm_voice(s_.voices[0], {1000, 2000});
    // Frame 1 plays 1000 while the next fetch fails and leaves cur at 0. Frame 2 still plays 2000
    // from prev, and the step after it turns the voice off.
    EXPECT_EQ(left(render(s_), 5), (std::vector<int16_t>{0, 1000, 2000, 0, 0}));
    EXPECT_FALSE(s_.voices[0].on);
}

TEST_F(SasMix, VolumesScaleEachSide) {
    SasVoice& v = s_.voices[0];
    // Volumes are in 1/4096, so 0x800 halves 1000 to 500, and a negative volume inverts the
    // sample.
    v.vol_l = 0x800;
    v.vol_r = -0x1000;
    pcm_voice(v, {1000, 1000});
    const std::vector<int16_t> out = render(s_);
    EXPECT_EQ(out[2], 500);
    EXPECT_EQ(out[3], -1000);
}

TEST_F(SasMix, OutputClampsAndHugeVolumesDoNotWrap) {
    SasVoice& v = s_.voices[0];
    // 30000 × 0x7FFFFFFF >> 12 is about 1.57 × 10^10, too large for 32 bits even after the shift,
    // so a narrower bus would wrap instead of reaching the clamp.
    v.vol_l = 0x7FFFFFFF;
    v.vol_r = static_cast<int32_t>(0x80000000);
    pcm_voice(v, {30000, 30000});
    const std::vector<int16_t> out = render(s_);
    EXPECT_EQ(out[2], 32767);
    EXPECT_EQ(out[3], -32768);
}

TEST_F(SasMix, EnvelopeScalesTheSamples) {
    SasVoice& v = s_.voices[0];
    copy_to_guest(kData, std::vector<int16_t>(8, 10000).data(), 16);
    set_pcm_source(v, kData, 8, -1);
    // The envelope steps before a frame is scaled, so frame 1 already has the quarter height:
    // 10000 becomes 2500. Frame 0 is 0 because the voice's starting sample is 0, not because of
    // the envelope.
    v.env.attack_mode = 5;
    v.env.attack_rate = kEnvelopeFull / 4;  // the height is set to a quarter and attack goes on
    key_on(v);
    EXPECT_EQ(left(render(s_), 3), (std::vector<int16_t>{0, 2500, 2500}));
}

TEST_F(SasMix, PausedVoiceStandsStill) {
    pcm_voice(s_.voices[0], {1000, 2000, 3000});
    // Pausing has to follow pcm_voice, since key_on clears `paused`. The second render starts
    // again with 0, 1000, which shows that the paused grain moved neither the play position nor
    // the phase.
    s_.voices[0].paused = true;
    EXPECT_EQ(left(render(s_), 3), (std::vector<int16_t>{0, 0, 0}));
    s_.voices[0].paused = false;
    EXPECT_EQ(left(render(s_), 3), (std::vector<int16_t>{0, 1000, 2000}));
}

TEST_F(SasMix, ReleasedVoiceGoesOffWhenTheEnvelopeEnds) {
    SasVoice& v = s_.voices[0];
    v.env.release_mode = 5;  // sets the height to 0 at once
    v.env.release_rate = 0;
    // 200 samples outlast the two grains of 64 frames, so only the envelope can turn the voice off
    // here.
    pcm_voice(v, std::vector<int16_t>(200, 1000));
    render(s_);
    key_off(v);
    const std::vector<int16_t> out = render(s_);
    EXPECT_EQ(out[0], 0);  // the last frame is still mixed, at the height it reached
    EXPECT_FALSE(v.on);
}

TEST_F(SasMix, WithoutDryAndReverbTheCoreWritesSilence) {
    pcm_voice(s_.voices[0], std::vector<int16_t>(100, 1000));
    s_.reverb.dry_on = false;
    // The buffer starts at 1234, so zeros prove that the core overwrites it even when no bus is
    // heard.
    for (int16_t sample : render(s_, 1, nullptr, 1234)) ASSERT_EQ(sample, 0);
}

TEST_F(SasMix, WithMixOnlyTheBufferIsAddedAtItsVolumes) {
    pcm_voice(s_.voices[0], std::vector<int16_t>(100, 1000));
    s_.reverb.dry_on = false;
    // 1000 × 0x800 >> 12 is 500 on the left and 1000 × 0x2000 >> 12 is 2000 on the right; the
    // different volumes would expose swapped sides.
    const SasMixIn mix{0x800, 0x2000};
    const std::vector<int16_t> out = render(s_, 1, &mix, 1000);
    for (size_t i = 0; i < out.size(); i += 2) {
        ASSERT_EQ(out[i], 500);
        ASSERT_EQ(out[i + 1], 2000);
    }
}

TEST_F(SasMix, MixInAddsToTheVoicesAndClamps) {
    pcm_voice(s_.voices[0], std::vector<int16_t>(100, 30000));
    const SasMixIn mix{0x1000, -0x1000};
    const std::vector<int16_t> out = render(s_, 1, &mix, 10000);
    EXPECT_EQ(out[0], 10000);  // frame 0 has no voice output yet
    EXPECT_EQ(out[2], 32767);  // 30000 + 10000
    EXPECT_EQ(out[3], 20000);  // 30000 - 10000
}

// One set of reverb parameters and the echo distances expected from it, in frames.
struct ReverbCase {
    const char* name;
    int32_t type, delay;
    size_t main_tap, cross_tap;
};

class SasReverbDelay : public SasMix, public ::testing::WithParamInterface<ReverbCase> {};

// Finds the first frame with sound on one side (0 left, 1 right). For silence it answers the
// number of samples, which is larger than any frame index and so fails the comparison.
size_t first_nonzero(const std::vector<int16_t>& frames, size_t side) {
    for (size_t i = side; i < frames.size(); i += 2) {
        if (frames[i] != 0) return i / 2;
    }
    return frames.size();
}

// A left impulse into the effect send comes back on the left after the main tap and on the right
// after the cross tap (the voice's impulse is at frame 1).
TEST_P(SasReverbDelay, EchoesAfterItsTaps) {
    s_.grain = kSasGrainMax;
    SasVoice& v = s_.voices[0];
    // With the direct volumes at 0 the impulse reaches only the wet bus, so whatever is heard
    // comes from the reverb.
    v.vol_l = v.vol_r = 0;
    v.fx_l = kSasVolumeUnit;
    pcm_voice(v, {10000});
    SasReverb& r = s_.reverb;
    r.type = GetParam().type;
    r.delay = GetParam().delay;
    r.wet_on = true;
    r.evol_l = r.evol_r = kSasVolumeUnit;
    // The longest tap puts the echo at frame 1 + 0x5FFF = 24576. Twelve grains of 2048 end at
    // frame 24575, one short, so 13 are needed.
    const std::vector<int16_t> out = render(s_, 13);  // past the longest tap
    EXPECT_EQ(first_nonzero(out, 0), 1 + GetParam().main_tap);
    EXPECT_EQ(first_nonzero(out, 1), 1 + GetParam().cross_tap);
    EXPECT_EQ(out[2 * (1 + GetParam().main_tap)], 3750);  // (3 × 10000 >> 2) >> 1
}

// The cross tap is expected at seven tenths of the main tap, as in 1200 and 840. A delay of 10
// adds 640 frames: 1200 + 640 = 1840, and its cross tap is 1288.
INSTANTIATE_TEST_SUITE_P(Sas, SasReverbDelay,
                         ::testing::Values(ReverbCase{"Type1", 1, 0, 1200, 840},
                                           ReverbCase{"Type9", 9, 0, 3600, 2520},
                                           ReverbCase{"Type12IsType9", 12, 0, 3600, 2520},
                                           ReverbCase{"DelayAddsSixtyFourEach", 1, 10, 1840, 1288},
                                           ReverbCase{"NegativeDelayIsZero", 1, -10, 1200, 840},
                                           ReverbCase{"HugeDelayClampsToTheLine", 6, 0x7FFFFFFF,
                                                      0x5FFF, 0x5FFF * 7 / 10}),
                         [](const ::testing::TestParamInfo<ReverbCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(SasReverbTaps, FeedbackAndShortDelays) {
    SasReverb r;
    // Type 0 with no delay gives the smallest taps tested. Seven tenths of 64 would be 44, so the
    // expected 48 shows that the ratio does not hold for so short a delay.
    r.type = 0;
    EXPECT_EQ(reverb_taps(r).delay, 64u);
    EXPECT_EQ(reverb_taps(r).cross, 48u);
    EXPECT_EQ(reverb_taps(r).feedback, 3000);
    r.type = 5;
    r.feedback = 10;
    EXPECT_EQ(reverb_taps(r).feedback, 3000 + 240 + 1200);
    // The extreme parameters must end at the limits 7200 and 0; arithmetic that wrapped in 32 bits
    // could land elsewhere.
    r.feedback = 0x7FFFFFFF;
    EXPECT_EQ(reverb_taps(r).feedback, 7200);
    r.feedback = static_cast<int32_t>(0x80000000);
    EXPECT_EQ(reverb_taps(r).feedback, 0);
}

TEST_F(SasMix, ReverbOffOrWetOffLeavesOnlyTheDryBus) {
    SasVoice& v = s_.voices[0];
    // The effect sends and both output volumes are up, so `wet_on` is the only thing that keeps
    // the reverb out.
    v.fx_l = v.fx_r = kSasVolumeUnit;
    pcm_voice(v, std::vector<int16_t>(100, 1000));
    s_.reverb.evol_l = s_.reverb.evol_r = kSasVolumeUnit;
    s_.reverb.type = 1;  // wet_on stays false
    const std::vector<int16_t> out = render(s_);
    EXPECT_EQ(out[2], 1000);
    // Empty lines show that the reverb was not run at all, rather than run and left unheard.
    EXPECT_TRUE(s_.reverb.buf_l.empty());
}

}  // namespace
}  // namespace psp::hle
