#include "formats/file_write.h"

#include <gtest/gtest.h>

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

size_t entries_in(const std::filesystem::path& dir) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(FileWrite, CreatesAndReplaces) {
    testing::TempDir dir;
    const auto path = dir / "file.bin";
    const std::string first = "a longer first version of the file";
    ASSERT_TRUE(write_file_replacing(path, bytes_of(first)));
    EXPECT_EQ(read_text(path), first);
    ASSERT_TRUE(write_file_replacing(path, bytes_of("short")));
    EXPECT_EQ(read_text(path), "short");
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

}  // namespace
}  // namespace psp
