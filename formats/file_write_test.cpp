/*
 * Runs the file replacement against real temporary folders and checks both the contents and the
 * number of folder entries, since a forgotten temporary file would show up only in the count. The
 * failure cases stop the writer at different stages and compare the reported reason. The name test
 * feeds is_temporary_of handmade names first and then one that write_temporary_at really produced,
 * which ties the parser to the writer.
 */
#include "formats/file_write.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "formats/test_temp_dir.h"

namespace psp {
namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A default-constructed directory_iterator is the end, so the distance is the number of entries,
// without "." and "..".
size_t entries_in(const std::filesystem::path& dir) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(FileWrite, CreatesAndReplaces) {
    testing::TempDir dir;
    const auto path = dir / "file.bin";
    const std::string first = "a longer first version of the file";
    ASSERT_TRUE(write_file_replacing(path, bytes_of(first)));
    EXPECT_EQ(read_text(path), first);
    // Shorter than the first version: overwriting in place without truncation would leave the old
    // tail behind.
    ASSERT_TRUE(write_file_replacing(path, bytes_of("short")));
    EXPECT_EQ(read_text(path), "short");
    // An empty span is valid input; write_all has nothing to do and the new empty file still
    // replaces the old one.
    ASSERT_TRUE(write_file_replacing(path, {}));
    EXPECT_EQ(read_text(path), "");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(FileWrite, FailuresLeaveEverythingAsItWas) {
    testing::TempDir dir;
    const auto keep = dir / "keep.txt";
    ASSERT_TRUE(write_file_replacing(keep, bytes_of("kept")));
    std::filesystem::create_directory(dir / "folder");
    std::ofstream(dir / "folder" / "inside") << "x";

    struct Case {
        std::filesystem::path path;
        std::errc reason;
    };
    // The missing folder fails when the parent is opened. "folder" fails only at the rename, when
    // the temporary file already exists and has to be removed. The last two have no file name and
    // are refused before any file is touched.
    const Case bad[] = {
        {dir / "missing" / "file.bin", std::errc::no_such_file_or_directory},
        {dir / "folder", std::errc::is_a_directory},   // a folder cannot be replaced by a file
        {dir.path() / "", std::errc::is_a_directory},  // no file name
        {"", std::errc::is_a_directory},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.path.string());
        std::error_code error;
        EXPECT_FALSE(write_file_replacing(c.path, bytes_of("new"), &error));
        EXPECT_EQ(error, std::make_error_code(c.reason)) << error.message();
    }
    EXPECT_EQ(read_text(keep), "kept");
    EXPECT_EQ(read_text(dir / "folder" / "inside"), "x");
    // No temporary file is left behind.
    EXPECT_EQ(entries_in(dir.path()), 2u);
}

TEST(FileWrite, TemporaryNamesAreRecognisedForTheirFileOnly) {
    struct Case {
        const char* candidate;
        bool temporary;
    };
    // Exactly three numbers must follow the mark, each with at least one digit, and the comparison
    // respects case.
    const Case cases[] = {
        {"DATA.BIN.tmp-12-0-3", true},
        {"DATA.BIN.tmp-1-22-333", true},
        {"DATA.BIN", false},
        {"DATA.BIN.tmp-", false},
        {"DATA.BIN.tmp-12-0", false},
        {"DATA.BIN.tmp-12-0-3-4", false},
        {"DATA.BIN.tmp-12--3", false},
        {"DATA.BIN.tmp-12-0-3x", false},
        {"DATA.BINX.tmp-1-2-3", false},
        {"OTHER.BIN.tmp-1-2-3", false},
        {"data.bin.tmp-1-2-3", false},
        {"DATA.BIN.tmp-a-2-3", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_temporary_of(c.candidate, "DATA.BIN"), c.temporary) << c.candidate;
    }
    // What the writer itself makes is one.
    testing::TempDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::optional<std::string> temp = write_temporary_at(fd, "DATA.BIN", bytes_of("x"));
    ::close(fd);
    ASSERT_TRUE(temp.has_value());
    // Fails if the name format changes in the writer but not in the parser.
    EXPECT_TRUE(is_temporary_of(*temp, "DATA.BIN")) << *temp;
    EXPECT_EQ(read_text(dir / *temp), "x");
}

}  // namespace
}  // namespace psp
