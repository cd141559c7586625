// The watchdog in a whole run: a copy of the built program in a fresh folder runs a game that
// never offers a picture.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/run_program.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(WatchdogRun, AGameWithoutPicturesIsReportedOnceAfter600Vblanks) {
    std::string pattern = (fs::temp_directory_path() / "tessara-watchdog-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    test::copy_program(TESSARA_PROGRAM, root / "tessara");
    const std::string disc = (fs::path(TESSARA_GUEST_DIR) / "boot_stay_disc.iso").string();

    const test::ProgramRun run =
        test::run_program(root / "tessara", {"--hidden", disc, "--frames", "900"}, root / "out.txt",
                          root / "err.txt");
    std::error_code ec;
    fs::remove_all(root, ec);

    EXPECT_EQ(run.exit_code, 0) << run.err;
    const size_t at = run.out.find(
        "[watchdog] no new picture for 10.0 s (frame 0, 10.0 s of game time)\n"
        "threads:\n");
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(count_of(run.out, "[watchdog]"), 1u) << "one report for the whole stuck period";
    const std::string report = run.out.substr(at);
    EXPECT_NE(report.find("latest system calls (repeats shown once):\n"), std::string::npos);
    // The main thread's endless delay calls take a single line of the history.
    EXPECT_EQ(count_of(report, " sceKernelDelayThread(0x3E8, "), 1u) << report;
}

}  // namespace
}  // namespace psp
