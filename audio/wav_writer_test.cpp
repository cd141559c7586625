// The WAV recording: the header layout, a file decoded back by an independent reader, and the
// appending of a re-launched run.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/channels.h"
#include "audio/mixer.h"
#include "audio/wav_test_support.h"
#include "audio/wav_writer.h"
#include "formats/byte_order.h"
#include "formats/test_temp_dir.h"

namespace psp::hle {
namespace {

namespace fs = std::filesystem;

using test_support::bytes_of;
using test_support::samples_of;

// Samples with every kind of value: extremes, signs, and a pattern that shows misplaced bytes.
std::vector<int16_t> test_samples(size_t frames, int seed = 0) {
    std::vector<int16_t> samples(frames * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>((i * 2654435761u + seed) >> 7);
    }
    // The extremes replace the first frame whatever the seed; the guards let zero frames give an
    // empty vector.
    if (!samples.empty()) samples[0] = -32768;
    if (samples.size() > 1) samples[1] = 32767;
    return samples;
}

// Python's wave module reads the file and writes its parameters and frames to `out`.
std::string decode_with_python(const fs::path& wav, const fs::path& out) {
    // An outside reader, so a mistake shared by the writer and this project's own loading code
    // would still show. The printed order is channels, bytes per sample, rate, frames, compression
    // type.
    const std::string script =
        "import sys, wave\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "p = w.getparams()\n"
        "frames = w.readframes(p.nframes)\n"
        "open(sys.argv[2], 'wb').write(frames)\n"
        "print(p.nchannels, p.sampwidth, p.framerate, p.nframes, p.comptype)\n";
    const fs::path script_path = out.parent_path() / "decode.py";
    std::ofstream(script_path) << script;
    const fs::path printed = out.parent_path() / "params.txt";
    const std::string command = std::string("'") + TESSARA_PYTHON3 + "' '" + script_path.string() +
                                "' '" + wav.string() + "' '" + out.string() + "' > '" +
                                printed.string() + "'";
    // This text equals none of the expected parameter lines, so a failed run fails the comparison
    // in the calling test.
    if (std::system(command.c_str()) != 0) return "python failed";
    std::ifstream in(printed);
    std::string line;
    std::getline(in, line);
    return line;
}

// 1000 frames of 4 bytes are 4000 data bytes: 4044 with the header, 4036 in the RIFF size, and
// 44100 * 4 = 176400 bytes a second.
TEST(WavWriter, ThousandFramesMakeTheDocumentedHeader) {
    testing::TempDir dir;
    ASSERT_TRUE(write_wav(dir / "a.wav", test_samples(1000), 44100));
    const std::vector<uint8_t> file = bytes_of(dir / "a.wav");
    ASSERT_EQ(file.size(), 4044u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(load_le32(file, 4), 4036u);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(load_le32(file, 16), 16u);
    EXPECT_EQ(load_le16(file, 20), 1u);
    EXPECT_EQ(load_le16(file, 22), 2u);
    EXPECT_EQ(load_le32(file, 24), 44100u);
    EXPECT_EQ(load_le32(file, 28), 176400u);
    EXPECT_EQ(load_le16(file, 32), 4u);
    EXPECT_EQ(load_le16(file, 34), 16u);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(load_le32(file, 40), 4000u);
}

// The mixer's output, written and read back by another program, is the same samples.
TEST(WavWriter, MixedSoundDecodesBackToTheSameSamples) {
    testing::TempDir dir;
    AudioState state;
    const std::vector<int16_t> one = test_samples(900, 1);
    const std::vector<int16_t> two = test_samples(600, 2);
    state.queues[0].assign(one.begin(), one.end());
    state.queues[5].assign(two.begin(), two.end());
    std::vector<int16_t> mixed;
    mix_until(state, 16683, mixed);
    mix_until(state, 2 * 16683, mixed);
    // 33366 microseconds at 44100 Hz is 1471.4 frames. The second call passes the end time, not a
    // length, and adds to what `mixed` already holds.
    ASSERT_EQ(mixed.size(), 2u * 1471);
    ASSERT_TRUE(write_wav(dir / "mix.wav", mixed, 44100));
    EXPECT_EQ(decode_with_python(dir / "mix.wav", dir / "frames.raw"), "2 2 44100 1471 NONE");
    EXPECT_EQ(samples_of(bytes_of(dir / "frames.raw")), mixed);
}

// An empty span still gives a full header, with a data size of 0, and the outside reader must
// accept it as 0 frames.
TEST(WavWriter, EmptyRecordingIsAValidFile) {
    testing::TempDir dir;
    ASSERT_TRUE(write_wav(dir / "empty.wav", {}, 44100));
    EXPECT_EQ(bytes_of(dir / "empty.wav").size(), 44u);
    EXPECT_EQ(decode_with_python(dir / "empty.wav", dir / "frames.raw"), "2 2 44100 0 NONE");
}

TEST(WavWriter, UnwritablePathFailsAndLeavesNothing) {
    testing::TempDir dir;
    EXPECT_FALSE(write_wav(dir / "missing" / "a.wav", test_samples(10), 44100));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    fs::create_directory(dir / "folder.wav");
    // A folder holds the target name, so the file cannot take its place; append_wav ends up in
    // write_wav here and fails the same way.
    EXPECT_FALSE(write_wav(dir / "folder.wav", test_samples(10), 44100));
    EXPECT_TRUE(fs::is_directory(dir / "folder.wav"));
    EXPECT_FALSE(append_wav(dir / "folder.wav", test_samples(10), 44100));
}

// A re-launched run continues its parent's recording in the same file.
TEST(WavWriter, AppendContinuesTheRecording) {
    testing::TempDir dir;
    const std::vector<int16_t> first = test_samples(700, 3);
    const std::vector<int16_t> second = test_samples(300, 4);
    ASSERT_TRUE(write_wav(dir / "chain.wav", first, 44100));
    // The first write leaves 2800 data bytes in a 2844-byte file, so the layout check passes, and
    // 1200 more bytes make 4000, or 1000 frames.
    ASSERT_TRUE(append_wav(dir / "chain.wav", second, 44100));
    std::vector<int16_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(decode_with_python(dir / "chain.wav", dir / "frames.raw"), "2 2 44100 1000 NONE");
    EXPECT_EQ(samples_of(bytes_of(dir / "frames.raw")), both);
}

// Whatever was there before, the result must hold just the 50 new frames. The first case has no
// file size to read, the next two are shorter than 44 bytes so the header read fails, and the last
// two are turned down by the comparison with the expected header and length.
TEST(WavWriter, AppendStartsAfreshWhenThereIsNoRecordingToContinue) {
    testing::TempDir dir;
    const std::vector<int16_t> samples = test_samples(50, 5);
    struct Case {
        const char* name;
        std::string content;  // none: no file
        bool exists;
    };
    // Sized first because wav_header fills 44 bytes in place. At 22050 Hz the rate and byte-rate
    // fields differ from those expected for 44100.
    std::string other_rate(44, '\0');
    wav_header(reinterpret_cast<uint8_t*>(other_rate.data()), 0, 22050);
    std::string short_data(44, '\0');
    // The header matches what the writer makes for 400 bytes, but the file is 44 bytes long, not
    // 444.
    wav_header(reinterpret_cast<uint8_t*>(short_data.data()), 400, 44100);  // but no data
    const Case cases[] = {
        {"no file", "", false},
        {"not a WAV", "hello, this is not a recording", true},
        {"shorter than a header", "RIFF", true},
        {"another rate", other_rate, true},
        {"sizes that disagree with the file", short_data, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "out.wav";
        // Removed so that a case without a file does not meet an earlier case's output, which
        // append_wav would continue to 100 frames.
        fs::remove(path);
        if (c.exists) std::ofstream(path, std::ios::binary) << c.content;
        ASSERT_TRUE(append_wav(path, samples, 44100));
        EXPECT_EQ(decode_with_python(path, dir / "frames.raw"), "2 2 44100 50 NONE");
        EXPECT_EQ(samples_of(bytes_of(dir / "frames.raw")), samples);
    }
}

// The RIFF sizes are 32-bit: a recording is never allowed to wrap them.
TEST(WavWriter, SizesThatWouldWrapAreRefused) {
    testing::TempDir dir;
    std::string header(44, '\0');
    // 4294967256 bytes, the largest size allowed; one more frame gives 4294967260, and adding 36
    // to that reaches 2^32.
    const uint32_t nearly_full = static_cast<uint32_t>(kWavMaxDataBytes);
    wav_header(reinterpret_cast<uint8_t*>(header.data()), nearly_full, 44100);
    const fs::path path = dir / "full.wav";
    {
        std::ofstream out(path, std::ios::binary);
        out << header;
    }
    // A sparse file of the full length stands in for hours of sound.
    fs::resize_file(path, 44 + uint64_t{nearly_full});
    // The length now agrees with the header, so the call gets as far as the size check instead of
    // starting afresh.
    EXPECT_FALSE(append_wav(path, test_samples(1), 44100));
    EXPECT_EQ(fs::file_size(path), 44 + uint64_t{nearly_full});
    EXPECT_EQ(kWavMaxDataBytes % 4, 0u);
    EXPECT_LE(kWavMaxDataBytes + 36, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace psp::hle
