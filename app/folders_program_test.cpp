// Where the program keeps the user's files: the Tessara folder under XDG_DATA_HOME or the home
// folder, or the program's own folder in portable mode; and its own demo disc.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program_fixture.h"
#include "testing/run_program.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

using test::guest_disc;
using test::Output;
using test::read_text;
using test::write_text;

class FoldersTest : public test::ProgramFolderTest {
  protected:
    FoldersTest() { portable_ = false; }
};

TEST_F(FoldersTest, TheTessaraFolderHoldsTheSettingsAndTheLog) {
    const fs::path home = root_ / "home";
    struct Case {
        const char* what;
        bool portable;
        test::Environment environment;
        fs::path folder;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME",
         false,
         {"XDG_DATA_HOME=" + (root_ / "xdg").string(), "HOME=" + home.string()},
         root_ / "xdg" / "tessara"},
        {"home",
         false,
         {"XDG_DATA_HOME", "HOME=" + home.string()},
         home / ".local" / "share" / "tessara"},
        {"relative XDG_DATA_HOME",
         false,
         {"XDG_DATA_HOME=xdg", "HOME=" + home.string()},
         home / ".local" / "share" / "tessara"},
        {"portable",
         true,
         {"XDG_DATA_HOME=" + (root_ / "xdg").string(), "HOME=" + home.string()},
         dir_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& old : {root_ / "xdg", home}) fs::remove_all(old);
        if (c.portable) write_text(dir_ / "portable.txt", "");
        const test::ProgramRun r = run({guest_disc("boot_args_disc"), "--mute", "--scale", "3"},
                                       Output::DevNull, c.environment);
        EXPECT_EQ(r.exit_code, 0) << read_text(c.folder / "tessara.log");
        EXPECT_EQ(settings_in(c.folder / "tessara.ini").scale, 3);
        EXPECT_TRUE(read_text(c.folder / "tessara.log").starts_with("Tessara-Port 0.1.0"));
        if (!c.portable) {
            EXPECT_FALSE(fs::exists(ini()));
        }
    }
}

// The demo disc is found beside the program; playing it keeps the user's own stored image,
// however it is named, while an image given with --demo is stored as any other.
TEST_F(FoldersTest, TheDemoDiscNeverReplacesTheStoredImage) {
    write_text(dir_ / "portable.txt", "");
    const fs::path demo = dir_ / "tessara-demo.iso";
    fs::copy_file(TESSARA_DEMO_DISC, demo);
    const std::string stored = "/games/my tessara.iso";
    struct Case {
        std::vector<std::string> args;
        std::string stored_after;
    };
    const Case cases[] = {
        {{"--demo"}, stored},
        {{(dir_ / "." / "tessara-demo.iso").string()}, stored},
        {{"--demo", guest_disc("boot_args_disc")}, guest_disc("boot_args_disc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        write_text(ini(), "iso=" + stored + "\n");
        std::vector<std::string> args = {"--mute", "--frames", "3", "--volume", "30"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::ProgramRun r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(stored_settings().iso, c.stored_after);
        EXPECT_EQ(stored_settings().volume, 30);
        if (c.stored_after == stored) {
            EXPECT_NE(r.out.find("Hello from the Tessara-Port demo disc!\n"), std::string::npos)
                << r.out;
        }
    }
}

}  // namespace
}  // namespace psp
