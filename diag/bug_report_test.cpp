/*
 * Pins down the exact text of a bug report, the short strings around it and the zip archive that
 * carries it. The text tests start from one fixed set of inputs and change a single field, so a
 * failure points at the part of the text that field feeds. The archive tests add files in a
 * temporary folder, save through save_bug_report and read the zip back with the archive test
 * support. They compare report.txt with a fresh bug_report_text call rather than with a literal,
 * so the inputs must stay unchanged between the save and the comparison.
 */
#include "diag/bug_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "diag/report_archive_test_support.h"
#include "formats/test_temp_dir.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

// The leading line feed makes the blank line that parts the heading from the guest time line
// before it.
constexpr const char* kStubHeading =
    "\nSystem calls answered by a stub that does nothing (name: calls); calls with no\n"
    "implementation at all are in tessara.log as \"[hle] not implemented\":\n";

// The temporary stream closes at the end of the statement, so the bytes have left its buffer
// before a test goes on to save an archive. Binary mode keeps them as given, zero bytes included.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Paths, screenshot and output folder stay unset here; the archive fixture adds them, and the text
// tests do without.
BugReportInputs fixed_inputs() {
    BugReportInputs in;
    in.system_information = "Tessara-Port 0.1.0 (built Dec 17 2026)\nLinux 6.1.0\nGPU: unknown\n";
    in.renderer = "software";
    in.disc_id = "UCXS07310";
    in.boot_sha1 = "0123456789abcdef0123456789abcdef01234567";
    in.guest_time_us = 2001960;
    in.frames_shown = 117;
    // Listed with LoadModuleStub first, while the expected report has AnotherStub first: the
    // printed order is by name, not by count or by this list.
    in.stub_counts = {{"LoadModuleStub", 4}, {"AnotherStub", 1}};
    in.thread_dump = "threads:\n  0x0100 module_start\n";
    in.call_history = "latest system calls (repeats shown once):\n";
    return in;
}

TEST(BugReport, TextListsEveryFieldInOrder) {
    // The whole text is compared, so an extra, missing or moved line fails. The dump begins with
    // "threads:" and the blank line before it comes from the report; none is added between the
    // dump and the call history.
    EXPECT_EQ(
        bug_report_text(fixed_inputs()),
        std::string("Tessara-Port 0.1.0 (built Dec 17 2026)\nLinux 6.1.0\nGPU: unknown\n"
                    "Renderer: software\n"
                    "Disc: UCXS07310, BOOT.BIN SHA-1 0123456789abcdef0123456789abcdef01234567\n"
                    "Guest time: 2.00196 s, frames shown: 117\n") +
            kStubHeading +
            "  AnotherStub: 1\n"
            "  LoadModuleStub: 4\n"
            "\nthreads:\n  0x0100 module_start\n"
            "latest system calls (repeats shown once):\n");
}

TEST(BugReport, NoStubCallsSayNone) {
    BugReportInputs in = fixed_inputs();
    in.stub_counts.clear();
    const std::string text = bug_report_text(in);
    // The searched text runs from the heading to the start of the thread dump, so "none" has to be
    // the only entry between them.
    EXPECT_NE(text.find(std::string(kStubHeading) + "  none\n\nthreads:\n"), std::string::npos)
        << text;
}

TEST(BugReport, UnknownDisc) {
    BugReportInputs in = fixed_inputs();
    in.disc_id.clear();
    // The leading line feed ties the match to the start of a line, and the first hash digits show
    // that the SHA-1 is printed even without a disc id.
    EXPECT_NE(bug_report_text(in).find("\nDisc: unknown, BOOT.BIN SHA-1 0123"), std::string::npos);
}

TEST(BugReport, GuestTimeIsADefaultFormattedNumber) {
    // Six significant digits are shown and trailing zeros dropped: 123456789012 us is
    // 123456.789012 s and rounds to 123457, while UINT64_MAX us needs more than six digits before
    // the point and turns to an exponent. The closing " s," in each string fixes where the number
    // ends.
    const struct {
        uint64_t us;
        const char* shown;
    } cases[] = {
        {0, "Guest time: 0 s,"},
        {16683, "Guest time: 0.016683 s,"},
        {1500000, "Guest time: 1.5 s,"},
        {123456789012, "Guest time: 123457 s,"},
        {UINT64_MAX, "Guest time: 1.84467e+13 s,"},
    };
    for (const auto& c : cases) {
        BugReportInputs in = fixed_inputs();
        in.guest_time_us = c.us;
        EXPECT_NE(bug_report_text(in).find(c.shown), std::string::npos) << c.us;
    }
}

TEST(BugReport, RendererDescription) {
    // The version number plays no part when the first argument is false, so the 3 must not show
    // up.
    EXPECT_EQ(renderer_description(false, 3), "software");
    EXPECT_EQ(renderer_description(true, 2), "GL 2x");
    EXPECT_EQ(renderer_description(true, 4), "GL 4x");
}

TEST(BugReport, SettingsLoseOnlyTheDiscImageLines) {
    // The key counts only in lower case at the very start of a line, so "xiso", " iso" and "ISO"
    // stay. Carriage returns are dropped from the lines kept, and blank lines survive.
    const struct {
        const char* file;
        const char* kept;
    } cases[] = {
        {"scale=3\niso=/home/me/Tessara.iso\nvolume=40\n", "scale=3\nvolume=40\n"},
        {"iso=a\niso=b\n", ""},
        {"", ""},
        {"volume=40", "volume=40\n"},  // the last line gets its line feed
        {"xiso=1\n iso=2\nISO=3\n", "xiso=1\n iso=2\nISO=3\n"},
        {"scale=3\r\niso=C:\\x.iso\r\nnick=A\r\n", "scale=3\nnick=A\n"},
        {"a\n\n\nb\n", "a\n\n\nb\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_without_disc_image(c.file), c.kept) << c.file;
}

TEST(BugReport, ArchiveNameFromLocalTime) {
    const struct {
        int year, month, day, hour, minute, second;
        const char* name;
    } cases[] = {
        {2026, 1, 5, 4, 3, 9, "tessara_report_20260105_040309.zip"},
        {2026, 12, 31, 23, 59, 58, "tessara_report_20261231_235958.zip"},
    };
    for (const auto& c : cases) {
        // std::tm counts years from 1900 and months from 0, so 2026-01-05 is stored as tm_year 126
        // and tm_mon 0. The single-digit case checks that each part is padded to two digits.
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(report_archive_name(t), c.name);
    }
}

// One temporary folder serves as the place of the log and settings files and as the output folder.
// inputs() only names the two files; a test writes those it wants to exist.
class BugReportArchive : public ::testing::Test {
  protected:
    BugReportInputs inputs() const {
        BugReportInputs in = fixed_inputs();
        in.log_path = dir_ / "tessara.log";
        in.settings_path = dir_ / "tessara.ini";
        // The zero byte and 0xFF would expose a copy that treats the image as text or stops at a
        // terminator.
        in.screenshot = {0x89, 'P', 'N', 'G', 0, 1, 2, 0xFF};
        in.output_folder = dir_.path();
        return in;
    }
    // A fixed time gives the same archive name to each save within a test.
    std::time_t now_ = 1790000000;
    testing::TempDir dir_;
};

TEST_F(BugReportArchive, MembersInOrderWithTheirContents) {
    // The explicit length carries the string past its zero byte; built from the bare literal it
    // would end there.
    const std::string log = std::string("[session] TPRT00001\n\0\xFF binary too\n", 33);
    write_text(dir_ / "tessara.log", log);
    write_text(dir_ / "tessara.ini", "scale=3\niso=/home/me/Tessara.iso\nvolume=40\n");
    const BugReportInputs in = inputs();

    const BugReportResult result = save_bug_report(in, now_);
    ASSERT_TRUE(result.saved) << result.error;
    // The expected name is worked out in the machine's own time zone, as a literal would hold in
    // one zone only.
    std::tm local{};
    localtime_r(&now_, &local);
    EXPECT_EQ(result.path, dir_ / report_archive_name(local));
    EXPECT_EQ(result.error, "");

    EXPECT_EQ(
        testing::archive_members(result.path),
        (std::vector<std::string>{"report.txt", "tessara.log", "tessara.ini", "screenshot.png"}));
    EXPECT_EQ(testing::archive_member(result.path, "report.txt"), bug_report_text(in));
    EXPECT_EQ(testing::archive_member(result.path, "tessara.log"), log);
    EXPECT_EQ(testing::archive_member(result.path, "tessara.ini"), "scale=3\nvolume=40\n");
    EXPECT_EQ(testing::archive_member(result.path, "screenshot.png"),
              std::string(in.screenshot.begin(), in.screenshot.end()));
}

TEST_F(BugReportArchive, MissingPiecesOnlyLeaveTheirEntryOut) {
    write_text(dir_ / "tessara.log", "log\n");
    write_text(dir_ / "tessara.ini", "scale=3\n");
    // Each change turns one source into something that cannot be packed: an empty path, a path
    // with no file, a folder in place of a file, or an empty image. The members left must keep
    // their order.
    const struct {
        const char* what;
        void (*change)(BugReportInputs&);
        std::vector<std::string> members;
    } cases[] = {
        {"no log path",
         [](BugReportInputs& in) { in.log_path.clear(); },
         {"report.txt", "tessara.ini", "screenshot.png"}},
        {"log file missing",
         [](BugReportInputs& in) { in.log_path += ".gone"; },
         {"report.txt", "tessara.ini", "screenshot.png"}},
        {"log path is a folder",
         [](BugReportInputs& in) { in.log_path = in.output_folder; },
         {"report.txt", "tessara.ini", "screenshot.png"}},
        {"no settings file",
         [](BugReportInputs& in) { in.settings_path += ".gone"; },
         {"report.txt", "tessara.log", "screenshot.png"}},
        {"no screenshot",
         [](BugReportInputs& in) { in.screenshot.clear(); },
         {"report.txt", "tessara.log", "tessara.ini"}},
    };
    for (const auto& c : cases) {
        // Fresh inputs each round keep one case's change out of the next.
        BugReportInputs in = inputs();
        c.change(in);
        const BugReportResult result = save_bug_report(in, now_);
        // Stops the test here, since the checks below need an archive to open.
        ASSERT_TRUE(result.saved) << c.what << ": " << result.error;
        EXPECT_EQ(result.error, "") << c.what;
        EXPECT_EQ(testing::archive_members(result.path), c.members) << c.what;
        // Each round saves under the same name, so the old archive goes first; otherwise a later
        // round could find its members.
        fs::remove(result.path);
    }
}

TEST_F(BugReportArchive, UnwritableFolderIsTheCannotWriteError) {
    BugReportInputs in = inputs();
    // Neither level exists, so opening the archive fails with the system's "No such file or
    // directory".
    in.output_folder = dir_ / "missing" / "folder";
    const BugReportResult result = save_bug_report(in, now_);
    EXPECT_FALSE(result.saved);
    const std::string error =
        "cannot write " + result.path.string() + " (No such file or directory)";
    EXPECT_EQ(result.error, error);
    // The path is filled in even when saving fails, and the missing folder is not created along
    // the way.
    EXPECT_EQ(result.path.parent_path(), in.output_folder);
    EXPECT_FALSE(fs::exists(in.output_folder));
    EXPECT_EQ(report_line(result), "[report] " + error + "\n");
}

TEST(BugReport, LinesAndMessages) {
    // Both results are built by hand, so these paths need not exist and no file is touched.
    BugReportResult saved{true, "/games/tessara_report_20261220_043512.zip", ""};
    BugReportResult failed{false, "/ro/tessara_report_20261220_043512.zip",
                           "cannot write /ro/tessara_report_20261220_043512.zip"};
    EXPECT_EQ(report_line(saved), "[report] /games/tessara_report_20261220_043512.zip\n");
    const struct {
        const BugReportResult* result;
        bool turkish;
        std::string message;
    } cases[] = {
        {&saved, false,
         "Bug report saved:\n/games/tessara_report_20261220_043512.zip\n\nAttach this file to "
         "your report, with what you were doing."},
        {&saved, true,
         "Hata raporu kaydedildi:\n/games/tessara_report_20261220_043512.zip\n\nBu dosyayı, ne "
         "yaptığınızı anlatarak bildiriminize ekleyin."},
        {&failed, false,
         "The bug report could not be saved: cannot write "
         "/ro/tessara_report_20261220_043512.zip"},
        {&failed, true,
         "Hata raporu kaydedilemedi: cannot write /ro/tessara_report_20261220_043512.zip"},
    };
    // The error text is inserted as it is, so it stays English inside the Turkish message.
    for (const auto& c : cases) EXPECT_EQ(report_message(*c.result, c.turkish), c.message);
}

}  // namespace
}  // namespace psp
