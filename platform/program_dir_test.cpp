/*
 * Runs choose_data_dir over a table of its order of preference: portable mode, an absolute
 * XDG_DATA_HOME, then the home folder, and an empty path when none of them applies.
 */
#include "platform/program_dir.h"

#include <gtest/gtest.h>

namespace psp {
namespace {

TEST(DataDir, PortableThenXdgDataHomeThenTheHomeFolder) {
    struct Case {
        const char* what;
        bool portable;
        const char* xdg;
        const char* home;
        std::filesystem::path folder;
    };
    const Case cases[] = {
        {"portable wins", true, "/xdg", "/home/ana", "/opt/tessara"},
        {"XDG_DATA_HOME", false, "/xdg", "/home/ana", "/xdg/tessara"},
        {"unset XDG_DATA_HOME", false, nullptr, "/home/ana", "/home/ana/.local/share/tessara"},
        {"empty XDG_DATA_HOME", false, "", "/home/ana", "/home/ana/.local/share/tessara"},
        {"relative XDG_DATA_HOME", false, "data", "/home/ana", "/home/ana/.local/share/tessara"},
        {"no home at all", false, nullptr, nullptr, ""},
        {"empty home", false, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        // The program folder is the same for each row, so only the portable row may return it.
        EXPECT_EQ(choose_data_dir("/opt/tessara", c.portable, c.xdg, c.home), c.folder) << c.what;
    }
}

}  // namespace
}  // namespace psp
