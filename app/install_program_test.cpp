// cmake --install into a fresh prefix: the program, its demo disc, the desktop entry and the
// icon, and the installed program finds its demo disc there and keeps the user's files in the
// Tessara folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/icon.h"
#include "app/program_fixture.h"
#include "testing/run_program.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

using test::read_text;
using InstallTest = test::ProgramFolderTest;

// Installs from the build tree into a prefix inside the test's folder, checks the installed files,
// then starts the program from there. The order matters, as the later steps use what the install
// wrote.
TEST_F(InstallTest, InstalledProgramBootsTheDemoDiscFromItsPrefix) {
    const fs::path prefix = root_ / "prefix";
    const test::ProgramRun installed = test::run_program(
        TESSARA_CMAKE, {"--install", TESSARA_BINARY_DIR, "--prefix", prefix.string()},
        root_ / "install.out", root_ / "install.err");
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

    const std::string entry = read_text(prefix / "share" / "applications" / "tessara.desktop");
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    // The entry must name the program by its full path under this prefix, in quotes so that a
    // folder with spaces still works. The leading newline ties the match to the start of a line,
    // and %f is where the desktop puts the chosen file.
    EXPECT_NE(entry.find("\nExec=\"" + (prefix / "bin" / "tessara").string() + "\" %f\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nIcon=tessara\n"), std::string::npos) << entry;
    const std::string png =
        read_text(prefix / "share" / "icons" / "hicolor" / "64x64" / "apps" / "tessara.png");
    const std::optional<IconPicture> icon =
        decode_icon_png(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(icon.has_value());
    // Pixels are compared rather than file bytes, so the check does not depend on how the PNG was
    // compressed.
    EXPECT_EQ(icon->rgba, builtin_icon().rgba);

    const fs::path data = root_ / "data";
    // XDG_DATA_HOME points into the test's folder, so the log is written there and the user's own
    // files are left alone. The frame limit ends the run by itself, and the log must then report
    // the same 5 vblanks.
    const test::ProgramRun r = test::run_program(
        prefix / "bin" / "tessara", {"--demo", "--hidden", "--frames", "5"}, root_ / "out.txt",
        root_ / "err.txt", test::Output::DevNull, {"XDG_DATA_HOME=" + data.string()});
    EXPECT_EQ(r.exit_code, 0);
    const std::string log = read_text(data / "tessara" / "tessara.log");
    EXPECT_NE(log.find("Hello from the Tessara-Port demo disc!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("played 5 vblanks ("), std::string::npos) << log;
}

}  // namespace
}  // namespace psp
