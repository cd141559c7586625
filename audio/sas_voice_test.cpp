/*
 * Checks the sample sources of a voice without any mixing: VAG blocks, PCM and noise, each with
 * its looping and its end. The tests write data to guest memory, set the source, key the voice on
 * and call fetch_sample directly. key_on has already fetched the first sample into `cur`, so every
 * expected sequence starts there and the next fetch gives the second sample. The last tests cover
 * what key_on and key_off leave alone.
 */
#include "audio/sas_voice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/guest_memory.h"

namespace psp::hle {
namespace {

constexpr uint32_t kData = 0x08A00000;

// A block of filter 0, shift 12 whose 28 samples all equal `value` (-8..7).
std::vector<uint8_t> flat_block(int value, uint8_t flags) {
    std::vector<uint8_t> block(kVagBlockBytes, 0);
    block[0] = 0x0C;
    block[1] = flags;
    // Masking keeps the low four bits of a negative value: -1 becomes 0xF, which the decoder turns
    // back into -1.
    const uint8_t nibble = static_cast<uint8_t>(value & 0xF);
    for (uint32_t i = 2; i < kVagBlockBytes; ++i)
        block[i] = static_cast<uint8_t>(nibble | nibble << 4);
    return block;
}

struct Block {
    int value;
    uint8_t flags;
};

// Writes the blocks one after another at kData and answers their size in bytes, ready for
// set_vag_source.
uint32_t put_vag(const std::vector<Block>& blocks) {
    std::vector<uint8_t> bytes;
    for (const Block& b : blocks) {
        const std::vector<uint8_t> block = flat_block(b.value, b.flags);
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    copy_to_guest(kData, bytes.data(), bytes.size());
    return static_cast<uint32_t>(bytes.size());
}

// The sample values of each run of 28, for up to `limit` samples, until the source ends.
std::vector<int> block_values(SasVoice& v, int limit) {
    std::vector<int> values;
    // The source must already be set, because the voice is keyed on here.
    key_on(v);
    int32_t sample = v.cur;
    for (int i = 0; i < limit && !v.ended; ++i) {
        // One value is kept per block, and the other 27 samples must equal it, so a jump in the
        // middle of a block is caught as well. The 0 from a failed fetch is not recorded, since
        // `ended` stops the loop first.
        if (i % kVagBlockSamples == 0)
            values.push_back(sample);
        else
            EXPECT_EQ(sample, values.back()) << "sample " << i;
        sample = fetch_sample(v);
    }
    return values;
}

class SasVoiceSource : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(reserve_guest_memory()); }
    SasVoice voice_;
};

TEST_F(SasVoiceSource, LoopedVagRepeatsFromTheLoopStartForever) {
    const uint32_t size =
        put_vag({{1, 0}, {2, kVagLoopStart}, {3, 0}, {4, kVagLoopEnd}, {5, kVagEndMarker}});
    set_vag_source(voice_, kData, size, true);
    // Ten blocks' worth of samples go round the loop three times. Block 4 jumps back to 2, so the
    // end marker behind it is never reached.
    EXPECT_EQ(block_values(voice_, 28 * 10), (std::vector<int>{1, 2, 3, 4, 2, 3, 4, 2, 3, 4}));
    EXPECT_FALSE(voice_.ended);
}

TEST_F(SasVoiceSource, UnloopedVagStopsAfterTheLoopEndBlock) {
    const uint32_t size = put_vag({{1, 0}, {2, kVagLoopStart}, {3, 0}, {4, kVagLoopEnd}, {5, 0}});
    set_vag_source(voice_, kData, size, false);
    // The loop start flag is recorded but not used, because the voice was set not to loop; the
    // block with 5 stays unplayed although it lies within the size.
    EXPECT_EQ(block_values(voice_, 28 * 10), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(voice_.ended);
}

TEST_F(SasVoiceSource, LoopEndWithoutALoopStartStops) {
    const uint32_t size = put_vag({{1, 0}, {2, kVagLoopEnd}, {3, 0}});
    // Looping is requested, but no block has set a loop start, so there is nowhere to jump to.
    set_vag_source(voice_, kData, size, true);
    EXPECT_EQ(block_values(voice_, 28 * 10), (std::vector<int>{1, 2}));
}

TEST_F(SasVoiceSource, EndMarkerBlockIsNotDecoded) {
    const uint32_t size = put_vag({{1, 0}, {7, kVagEndMarker}, {3, 0}});
    set_vag_source(voice_, kData, size, false);
    EXPECT_EQ(block_values(voice_, 28 * 10), (std::vector<int>{1}));
    // The failed decode returns before the block number advances, so it still names the marker
    // block.
    EXPECT_EQ(voice_.block, 1u);
}

TEST_F(SasVoiceSource, EndMarkerFirstEndsAtKeyOn) {
    const uint32_t size = put_vag({{1, kVagEndMarker}});
    set_vag_source(voice_, kData, size, false);
    key_on(voice_);
    EXPECT_TRUE(voice_.ended);
    // Both flags are set by key_on itself, so a voice without a single sample goes off at its
    // first whole step.
    EXPECT_TRUE(voice_.ended_prev);
    EXPECT_EQ(voice_.cur, 0);
}

TEST_F(SasVoiceSource, DataEndingWithoutEndFlagEndsTheVoice) {
    put_vag({{1, 0}, {2, 0}, {3, 0}});
    // The size is 47 bytes and a third block needs 48, so it is not decoded even though its last
    // byte is present in memory.
    set_vag_source(voice_, kData, 2 * kVagBlockBytes + 15, false);  // a partial third block
    EXPECT_EQ(block_values(voice_, 28 * 10), (std::vector<int>{1, 2}));
}

TEST_F(SasVoiceSource, LoopEndStopsEvenWhenTheSizeCoversEveryAddress) {
    // The stop after a loop end must not rely on the size being smaller than the block index's
    // reach: a size of 4 GiB would otherwise let the next decode read far past the data.
    put_vag({{1, kVagLoopEnd}});
    // With this size the stop rests on kNoBlock alone: (0xFFFFFFFF + 1) × 16 is 2^36, still more
    // than the size when computed in 64 bits.
    set_vag_source(voice_, kData, 0xFFFFFFFF, false);
    EXPECT_EQ(block_values(voice_, 28 * 10), (std::vector<int>{1}));
}

TEST_F(SasVoiceSource, PcmLoopsFromTheLoopPosition) {
    std::vector<int16_t> samples(100);
    // Each sample has its own value, so a wrong position shows up as a wrong number.
    for (int i = 0; i < 100; ++i) samples[static_cast<size_t>(i)] = static_cast<int16_t>(i - 50);
    copy_to_guest(kData, samples.data(), samples.size() * 2);
    set_pcm_source(voice_, kData, 100, 50);
    key_on(voice_);
    std::vector<int> played{voice_.cur};
    for (int i = 1; i < 250; ++i) played.push_back(fetch_sample(voice_));
    for (int i = 0; i < 250; ++i) {
        // Fetches 0 to 99 play straight through, then indices 50 to 99 repeat: fetch 150 is index
        // 50 again.
        const int index = i < 100 ? i : 50 + (i - 100) % 50;
        ASSERT_EQ(played[static_cast<size_t>(i)], index - 50) << "fetch " << i;
    }
    EXPECT_FALSE(voice_.ended);
}

struct PcmEnd {
    const char* name;
    int32_t loop_pos;
};

// Loop positions that cannot be used, all of which must behave like no loop.
class SasPcmEnd : public SasVoiceSource, public ::testing::WithParamInterface<PcmEnd> {};

TEST_P(SasPcmEnd, StopsAfterTheLastSample) {
    std::vector<int16_t> samples(100, 7);
    copy_to_guest(kData, samples.data(), samples.size() * 2);
    set_pcm_source(voice_, kData, 100, GetParam().loop_pos);
    key_on(voice_);
    // key_on took the first sample, so these 99 fetches bring the count to 100. The end shows only
    // on the fetch after that.
    for (int i = 1; i < 100; ++i) EXPECT_EQ(fetch_sample(voice_), 7);
    EXPECT_FALSE(voice_.ended);
    EXPECT_EQ(fetch_sample(voice_), 0);
    EXPECT_TRUE(voice_.ended);
}

INSTANTIATE_TEST_SUITE_P(Sas, SasPcmEnd,
                         ::testing::Values(PcmEnd{"NoLoop", -1}, PcmEnd{"LoopAtTheSize", 100},
                                           PcmEnd{"LoopPastTheSize", 5000}),
                         [](const ::testing::TestParamInfo<PcmEnd>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(SasVoiceSource, NoiseClocksItsRegisterAtTheCounterRate) {
    // Step 15 adds 32768 to the counter, far above the 32 needed, yet the register still moves
    // only once per fetch. From 0x6000 on, the two lowest bits are equal, so the next values are
    // plain right shifts.
    set_noise_source(voice_, 15);  // a clock every fetch
    key_on(voice_);
    EXPECT_EQ(voice_.cur, 0x6000 * 2 - 0x8000);  // 0x4001 -> 0x6000
    EXPECT_EQ(fetch_sample(voice_), 0x3000 * 2 - 0x8000);
    EXPECT_EQ(fetch_sample(voice_), 0x1800 * 2 - 0x8000);

    SasVoice slow;
    set_noise_source(slow, 0x44);  // masked to 4: 16 per fetch, a clock every second fetch
    key_on(slow);
    // The first fetch brings the counter only to 16, so the starting register is heard once before
    // it moves.
    EXPECT_EQ(slow.cur, 0x4001 * 2 - 0x8000);
    EXPECT_EQ(fetch_sample(slow), 0x6000 * 2 - 0x8000);
    EXPECT_EQ(fetch_sample(slow), 0x6000 * 2 - 0x8000);
    EXPECT_EQ(fetch_sample(slow), 0x3000 * 2 - 0x8000);
}

TEST_F(SasVoiceSource, KeyOnKeepsTheNoiseRegister) {
    set_noise_source(voice_, 15);
    key_on(voice_);
    fetch_sample(voice_);
    key_on(voice_);
    // The register went to 0x6000 and 0x3000 before the second key_on, whose own fetch moves it to
    // 0x1800. A reset would have given 0x6000 again.
    EXPECT_EQ(voice_.cur, 0x1800 * 2 - 0x8000);
}

TEST_F(SasVoiceSource, KeyOnLeavesAVoiceWithoutSourceAlone) {
    key_on(voice_);
    EXPECT_FALSE(voice_.on);
    // The envelope must stay off too, otherwise a later key_off or render could treat the voice as
    // started.
    EXPECT_EQ(voice_.env.state, kEnvOff);
}

TEST_F(SasVoiceSource, KeyOffStartsTheReleaseOfAPlayingVoiceOnly) {
    // A voice that was never keyed on must not enter release.
    key_off(voice_);
    EXPECT_EQ(voice_.env.state, kEnvOff);
    set_noise_source(voice_, 0);
    key_on(voice_);
    key_off(voice_);
    EXPECT_EQ(voice_.env.state, kEnvRelease);
}

}  // namespace
}  // namespace psp::hle
