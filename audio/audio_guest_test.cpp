// A guest program that plays a tone, run by the program itself in a hidden run with --wav: the
// recording's length follows guest time, and it holds the tone at its frequency on both sides.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/mixer.h"
#include "audio/wav_test_support.h"
#include "audio/wav_writer.h"
#include "formats/byte_order.h"
#include "formats/test_temp_dir.h"
#include "kernel/kernel.h"

namespace psp::hle {
namespace {

namespace fs = std::filesystem;

using test_support::bytes_of;

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The program, copied into the folder in portable mode so that its log and memory stick stay
// there.
ProgramRun run_program(const fs::path& folder, const std::string& arguments,
                       const std::string& environment = "") {
    const fs::path program = folder / "tessara";
    fs::copy_file(TESSARA_PROGRAM, program, fs::copy_options::overwrite_existing);
    std::ofstream(folder / "portable.txt");
    // Offscreen video stands in for a display, so a shown run needs none.
    const std::string command = "cd '" + folder.string() + "' && SDL_VIDEODRIVER=offscreen " +
                                environment + " ./tessara " + arguments + " > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    ProgramRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = text_of(folder / "out.txt");
    run.err = text_of(folder / "err.txt");
    return run;
}

TEST(AudioGuest, ToneIsRecordedAtItsFrequencyForTheWholeRun) {
    testing::TempDir dir;
    constexpr uint64_t kVblanks = 120;
    const ProgramRun run =
        run_program(dir.path(), std::string("--hidden --frames ") + std::to_string(kVblanks) +
                                    " --wav tone.wav '" + TESSARA_TONE_DISC + "'");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("channel 7\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("output failed"), std::string::npos) << run.out;
    // A hidden run opens no sound device, so it has nothing to complain about.
    EXPECT_EQ(run.err.find("no sound"), std::string::npos) << run.err;

    const std::vector<uint8_t> file = bytes_of(dir / "tone.wav");
    ASSERT_GE(file.size(), kWavHeaderSize);
    std::vector<uint8_t> header(kWavHeaderSize);
    const uint32_t data_bytes = load_le32(file, 40);
    wav_header(header.data(), data_bytes, 44100);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
    ASSERT_EQ(file.size(), kWavHeaderSize + data_bytes);

    // One frame per 44.1 kHz tick of guest time: the slices' time, and the few microseconds that
    // the last slice's system calls may run past its end.
    const uint64_t frames = data_bytes / 4;
    EXPECT_GE(frames, frames_at(kVblanks * kVblankPeriodUs));
    EXPECT_LE(frames, frames_at(kVblanks * kVblankPeriodUs + 100));

    std::vector<int16_t> left(frames), right(frames);
    for (uint64_t i = 0; i < frames; ++i) {
        left[i] = static_cast<int16_t>(load_le16(file, kWavHeaderSize + 4 * i));
        right[i] = static_cast<int16_t>(load_le16(file, kWavHeaderSize + 4 * i + 2));
    }
    // The tone starts with the first frame and never drops out: the blocking output keeps the
    // channel one block ahead of the mix.
    int crossings = 0;
    int16_t peak = 0;
    for (uint64_t i = 0; i < frames; ++i) {
        ASSERT_NE(left[i], 0) << "silence at frame " << i;
        ASSERT_EQ(right[i], left[i] / 2) << "frame " << i;
        if (i > 0 && (left[i] > 0) != (left[i - 1] > 0)) ++crossings;
        peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(left[i])));
    }
    EXPECT_EQ(peak, 8160);  // the triangle runs from -7840 to 8160
    const double seconds = static_cast<double>(frames) / 44100.0;
    const double frequency = crossings / 2.0 / seconds;
    EXPECT_NEAR(frequency, 441.0, 441.0 * 0.01) << crossings << " crossings in " << seconds << " s";
}

// Only a run that is neither muted nor hidden opens the sound device; a device that cannot be
// opened is named and the run goes on.
TEST(AudioGuest, OnlyAnAudibleRunOpensTheDevice) {
    struct Case {
        const char* options;
        bool opens;
    };
    const Case cases[] = {{"", true}, {"--mute", false}, {"--hidden", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        testing::TempDir dir;
        const ProgramRun run = run_program(dir.path(),
                                           std::string("--fast --frames 5 --wav tone.wav ") +
                                               c.options + " '" + TESSARA_TONE_DISC + "'",
                                           "SDL_AUDIODRIVER=no-such-driver");
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const std::string line = "no sound: SDL_InitSubSystem failed (";
        EXPECT_EQ(run.err.find(line) != std::string::npos, c.opens) << run.err;
        // The recording does not depend on the device.
        const uint64_t frames = (bytes_of(dir / "tone.wav").size() - kWavHeaderSize) / 4;
        EXPECT_GE(frames, frames_at(5 * kVblankPeriodUs));
        EXPECT_LE(frames, frames_at(5 * kVblankPeriodUs + 100));
    }
}

}  // namespace
}  // namespace psp::hle
