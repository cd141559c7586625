// --dump-launcher as a user runs it, with no display: the pictures of the launcher's pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/program_fixture.h"
#include "formats/png_reader.h"
#include "testing/run_program.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

using Page = RgbaImage;

std::optional<Page> decode(const fs::path& path) {
    return read_png_file(path);
}

class LauncherPicturesTest : public test::ProgramFolderTest {
  protected:
    // The three pages of one run in the language of `ui_language`.
    std::vector<Page> pages(const fs::path& folder, int ui_language) {
        test::write_text(ini(), "ui_language=" + std::to_string(ui_language) + "\n");
        const test::ProgramRun r = run({"--dump-launcher", folder.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<Page> decoded;
        for (int tab = 0; tab < 3; ++tab) {
            const fs::path file = folder / ("launcher_" + std::to_string(tab) + ".png");
            std::optional<Page> page = decode(file);
            EXPECT_TRUE(page) << file;
            if (page) decoded.push_back(std::move(*page));
        }
        return decoded;
    }
};

TEST_F(LauncherPicturesTest, EachPageInEachLanguage) {
    const std::vector<Page> english = pages(root_ / "en", 1);
    const std::vector<Page> turkish = pages(root_ / "tr", 2);
    ASSERT_EQ(english.size(), 3u);
    ASSERT_EQ(turkish.size(), 3u);
    for (int tab = 0; tab < 3; ++tab) {
        SCOPED_TRACE(tab);
        // A window the size of a dialog, the same for every page.
        EXPECT_GT(english[tab].width, 300u);
        EXPECT_GT(english[tab].height, 200u);
        EXPECT_EQ(english[tab].width, english[0].width);
        EXPECT_EQ(english[tab].height, english[0].height);
        EXPECT_NE(english[tab].rgba, english[(tab + 1) % 3].rgba) << "pages look alike";
        EXPECT_NE(english[tab].rgba, turkish[tab].rgba) << "the language made no difference";
    }
    // Nothing else was started: no game, no settings written.
    EXPECT_EQ(stored_settings().ui_language, 2);
}

TEST_F(LauncherPicturesTest, AFolderThatCannotBeMadeFailsTheRun) {
    test::write_text(root_ / "file", "not a folder");
    const test::ProgramRun r = run({"--dump-launcher", (root_ / "file" / "pages").string()});
    EXPECT_EQ(r.exit_code, 1);
    const std::string folder = (root_ / "file" / "pages").string();
    EXPECT_NE(r.err.find("[launcher] cannot write " + folder), std::string::npos) << r.err;
}

}  // namespace
}  // namespace psp
