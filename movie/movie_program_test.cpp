// The movie guest program in hidden runs of the program: every picture of the test movie comes
// out in order, two vertical blanks apart, and the screenshots taken on the way show the picture
// that the program says was on screen then.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/png_reader.h"
#include "formats/test_temp_dir.h"
#include "guest/tests/movie_pattern.h"
#include "testing/run_program.h"

namespace psp::hle {
namespace {

namespace fs = std::filesystem;

struct Shown {
    int picture;
    unsigned vblank;
    unsigned pts;
};

std::vector<Shown> pictures_of(const std::string& out) {
    std::vector<Shown> shown;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        Shown s{};
        if (std::sscanf(line.c_str(), "picture %d at vblank %u pts %u", &s.picture, &s.vblank,
                        &s.pts) == 3) {
            shown.push_back(s);
        }
    }
    return shown;
}

// The frame number a screenshot shows; -1 when it cannot be read.
int frame_in_png(const fs::path& path) {
    const std::optional<RgbaImage> image = read_png_file(path);
    if (!image || image->width != kMovieWidth || image->height != kMovieHeight) return -1;
    std::vector<uint32_t> pixels(image->rgba.size() / 4);
    std::memcpy(pixels.data(), image->rgba.data(), image->rgba.size());
    return movie_frame_of(pixels.data(), kMovieWidth);
}

class MovieProgram : public ::testing::Test {
  protected:
    // The child inherits the environment, so the diagnostics switch is set around the run.
    test::ProgramRun run(const std::vector<std::string>& options, bool debug = false) {
        const fs::path program = dir_ / "tessara";
        test::copy_program(TESSARA_PROGRAM, program);
        std::vector<std::string> args = options;
        args.push_back(TESSARA_MOVIE_DISC);
        if (debug) ::setenv("TPORT_MPEG_DEBUG", "1", 1);
        test::ProgramRun r = test::run_program(program, args, dir_ / "out.txt", dir_ / "err.txt");
        ::unsetenv("TPORT_MPEG_DEBUG");
        return r;
    }
    testing::TempDir dir_;
};

TEST_F(MovieProgram, PlaysEveryPictureAtItsVblank) {
    // Vertical blanks across the movie, on both halves of a picture's time on screen.
    const std::vector<unsigned> shots = {11, 12, 37, 64, 65, 100, 119};
    std::vector<std::string> options = {"--hidden", "--frames", "400"};
    for (unsigned vblank : shots) {
        options.push_back("--screenshot");
        options.push_back((dir_ / ("shot" + std::to_string(vblank) + ".png")).string() + "@" +
                          std::to_string(vblank));
    }
    const test::ProgramRun r = run(options);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("set psmf 0x00000000\nvideo 480x272, stream at 0x800, "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("create 0x00000000, streams 0x10000 0x10100, atrac 2112 8192\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("expected picture"), std::string::npos) << r.out;

    const std::vector<Shown> shown = pictures_of(r.out);
    ASSERT_EQ(shown.size(), size_t{kMovieFrames}) << r.out;
    for (int i = 0; i < kMovieFrames; ++i) {
        const Shown& s = shown[static_cast<size_t>(i)];
        EXPECT_EQ(s.picture, i);
        EXPECT_EQ(s.vblank, shown[0].vblank + 2 * static_cast<unsigned>(i));
        EXPECT_EQ(s.pts, 90000u + 3003u * static_cast<unsigned>(i));
    }
    // The silent audio: one decoded block per 2048 samples of the movie, all of them silent.
    EXPECT_NE(r.out.find("60 pictures, last drained 0, 44 audio units, 0 loud samples\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(
        r.err.find("[mpeg] movie done: 60 video access units, 60 pictures, 44 audio frames\n"),
        std::string::npos)
        << r.err;

    for (unsigned vblank : shots) {
        SCOPED_TRACE(vblank);
        // The picture named last before that vertical blank.
        int expected = -1;
        for (const Shown& s : shown) {
            if (s.vblank < vblank) expected = s.picture;
        }
        EXPECT_EQ(frame_in_png(dir_ / ("shot" + std::to_string(vblank) + ".png")), expected);
    }
}

TEST_F(MovieProgram, DebugVariableAddsDiagnostics) {
    const test::ProgramRun r = run({"--hidden", "--frames", "400"}, true);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("[mpeg] decoder output 480x272 stride "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[mpeg] AvcDecode stride 512 buffer 0x04000000 picture 480x272\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace psp::hle
