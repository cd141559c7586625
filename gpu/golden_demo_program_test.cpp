// The demo disc as a user sees it: a hidden run with a scheduled screenshot, drawn by the
// software renderer, shows the plasma, the title and the GE's 3D panel (the textured floor and
// cube, the glass, the fog) exactly as the reviewed baseline gpu/golden/demo.png does.
// TESSARA_UPDATE_GOLDEN=1 rewrites it.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gpu/golden_picture.h"
#include "testing/run_program.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

TEST(GoldenDemo, ScreenshotMatchesTheBaseline) {
    std::string pattern = (fs::temp_directory_path() / "tessara-golden-demo-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "program");
    // The program keeps its settings and log beside itself: a copy keeps them here.
    test::copy_program(TESSARA_PROGRAM, root / "program" / "tessara");
    const fs::path shot = root / "shot.png";
    // The guest's time is counted in vertical blanks, so the 30th shows the same frame each run.
    const test::ProgramRun run =
        test::run_program(root / "program" / "tessara",
                          {"--hidden", "--sw", "--frames", "31", "--screenshot",
                           shot.string() + "@30", TESSARA_DEMO_DISC},
                          root / "out.txt", root / "err.txt");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::optional<test::Picture> picture = test::read_png(shot);
    ASSERT_TRUE(picture) << run.out;
    EXPECT_EQ(test::compare_with_baseline(*picture, fs::path(TESSARA_GOLDEN_DIR) / "demo.png",
                                          TESSARA_GOLDEN_OUTPUT_DIR),
              "");
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace psp
