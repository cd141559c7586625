// --report in a whole run: a copy of the built program in a fresh folder, so the archive, the
// settings and the log it keeps beside itself are its own.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "diag/report_archive_test_support.h"
#include "testing/run_program.h"

namespace psp {
namespace {

namespace fs = std::filesystem;
using test::read_text;

std::vector<fs::path> reports_in(const fs::path& folder) {
    static const std::regex name(R"(tessara_report_\d{8}_\d{6}\.zip)");
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (std::regex_match(entry.path().filename().string(), name)) found.push_back(entry);
    }
    return found;
}

class ReportRun : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessara-report-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        dir_ = root_ / "program";
        fs::create_directories(dir_);
        test::copy_program(TESSARA_PROGRAM, dir_ / "tessara");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
    fs::path dir_;
};

TEST_F(ReportRun, HiddenRunWritesOneArchiveNextToTheProgram) {
    const std::string disc = (fs::path(TESSARA_GUEST_DIR) / "boot_stay_disc.iso").string();
    // The stored disc image is the one a hidden run without a disc argument uses.
    const std::string ini = "scale=3\niso=" + disc + "\nvolume=40\n";
    const struct {
        bool own_log;
        std::vector<std::string> members;
    } cases[] = {
        {true, {"report.txt", "tessara.log", "tessara.ini", "screenshot.png"}},
        {false, {"report.txt", "tessara.ini", "screenshot.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own_log ? "output to the log" : "output to a file");
        for (const fs::path& report : reports_in(dir_)) fs::remove(report);
        std::ofstream(dir_ / "tessara.ini", std::ios::binary) << ini;
        // Output that is not a file or a pipe makes the program keep its own log.
        const fs::path out = root_ / "out.txt";
        const test::ProgramRun run = test::run_program(
            dir_ / "tessara", {"--hidden", "--report", "--frames", "30"}, out, root_ / "err.txt",
            c.own_log ? test::Output::DevNull : test::Output::File);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::vector<fs::path> reports = reports_in(dir_);
        ASSERT_EQ(reports.size(), 1u);
        const fs::path& archive = reports[0];
        EXPECT_EQ(testing::archive_members(archive), c.members);

        const std::string text = testing::archive_member(archive, "report.txt");
        EXPECT_TRUE(text.starts_with("Tessara-Port 0.1.0 (built ")) << text;
        // The default renderer: the GPU one at 2x, or software where no OpenGL can be had.
        EXPECT_TRUE(std::regex_search(
            text, std::regex("\nRenderer: (software|GL 2x)\nDisc: TPRT00001, BOOT.BIN SHA-1 [0-9a-f]{40}\n"
                             "Guest time: 0.50049 s, frames shown: 0\n")))
            << text;
        EXPECT_NE(text.find(":\n  none\n\nthreads:\n"), std::string::npos) << text;
        EXPECT_NE(text.find("latest system calls (repeats shown once):\n"), std::string::npos);
        EXPECT_EQ(testing::archive_member(archive, "tessara.ini"), "scale=3\nvolume=40\n");
        EXPECT_TRUE(testing::archive_member(archive, "screenshot.png").starts_with("\x89PNG\r\n"));
        EXPECT_EQ(read_text(dir_ / "tessara.ini"), ini) << "a hidden run saves no settings";

        const std::string line = "[report] " + archive.string() + "\n";
        const std::string output = read_text(c.own_log ? dir_ / "tessara.log" : out);
        EXPECT_NE(output.find(line), std::string::npos) << output;
        if (c.own_log) {
            EXPECT_EQ(testing::archive_member(archive, "tessara.log"),
                      output.substr(0, output.find(line)));
        }
    }
}

}  // namespace
}  // namespace psp
