/*
 * The tests write archives with ZipWriter into a temporary folder and judge them from outside.
 * Some start unzip or Python through run and check the exit status and the output. Others read the
 * file back and compare fields at the fixed offsets of the ZIP format. sample_members supplies
 * both the input of write_sample and the expected names and contents, so the two cannot drift
 * apart. The remaining tests cover repeated finish calls, the limits of the 16-bit fields and
 * replacing an old file.
 */
#include "formats/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "formats/test_temp_dir.h"

namespace psp {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers that
// expect no bytes must check that it exists.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Little-endian, and `at()` throws when a damaged archive is shorter than the test expects.
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return le16(b, at) | (uint32_t{le16(b, at + 2)} << 16);
}

struct Output {
    // Stays -1 when the pipe or the fork fails or a signal ends the program, so a test that
    // expects 0 fails in those cases too.
    int status = -1;
    std::string text;
};

// Runs a program without a shell (so no path is ever parsed as a command) and collects
// standard output and standard error together.
Output run(std::vector<std::string> argv) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // The pointers lead into the strings of `argv`, which must stay unchanged until execv, and
        // a null pointer has to close the list.
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::setenv("PYTHONIOENCODING", "utf-8", 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    Output out;
    // The output is read to its end before waiting. A child that writes more than the pipe holds
    // would otherwise block while the parent waits for it. The end is only seen because the parent
    // has closed its own write end.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.text.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        out.status = WEXITSTATUS(status);
    return out;
}

struct Member {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The members cover different risks: plain text, every byte value including zero, a name outside
// ASCII, and a member with no bytes at all.
std::vector<Member> sample_members() {
    std::vector<uint8_t> all_values(256);
    for (int i = 0; i < 256; ++i) all_values[i] = static_cast<uint8_t>(i);
    return {
        {"report.txt", bytes_of("Tessara bug report\nline two\n")},
        {"binary/all_values.bin", all_values},
        {"g\xC3\xBCnl\xC3\xBCk_\xC4\x9F\xC5\x9F\xC4\xB1.txt", bytes_of("UTF-8 name\n")},
        {"empty.txt", {}},
    };
}

std::filesystem::path write_sample(const testing::TempDir& dir) {
    ZipWriter zip;
    for (const Member& m : sample_members()) zip.add(m.name, m.bytes);
    const auto path = dir / "report.zip";
    // ASSERT cannot be used in a function that returns a value. After a failure the path is still
    // returned, and the program that reads it then fails as well.
    EXPECT_TRUE(zip.finish(path));
    return path;
}

TEST(ZipWriter, UnzipTestsTheArchive) {
    testing::TempDir dir;
    // With `-t`, unzip extracts in memory and compares the CRCs, so nothing is written to the
    // folder.
    const Output out = run({TESSARA_UNZIP, "-t", write_sample(dir).string()});
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("No errors detected"), std::string::npos) << out.text;
}

TEST(ZipWriter, PythonZipfileTestsTheArchive) {
    testing::TempDir dir;
    const Output out = run({TESSARA_PYTHON3, "-m", "zipfile", "-t", write_sample(dir).string()});
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("Done testing"), std::string::npos) << out.text;
    // zipfile reports a bad CRC in its output but still exits with 0.
    EXPECT_EQ(out.text.find("corrupted"), std::string::npos) << out.text;
}

// Python's reader lists the central directory: names, flags, method, CRC and size, in order,
// with the CRC recomputed from the extracted bytes.
TEST(ZipWriter, PythonReadsNamesCrcsAndContents) {
    testing::TempDir dir;
    const auto path = write_sample(dir);
    // Prints one line for each member in the order of the central directory. The stored CRC stands
    // next to one computed from the extracted bytes, and the stored size next to the real length.
    const char* script =
        "import sys, zipfile, zlib\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for i in z.infolist():\n"
        "        data = z.read(i)\n"
        "        print(i.filename, i.flag_bits, i.compress_type, '%08x' % i.CRC,\n"
        "              '%08x' % zlib.crc32(data), i.file_size, len(data), data.hex())\n";
    const Output out = run({TESSARA_PYTHON3, "-c", script, path.string()});
    ASSERT_EQ(out.status, 0) << out.text;
    std::string expected;
    for (const Member& m : sample_members()) {
        // Eight hex digits and the closing zero.
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x",
                      static_cast<unsigned>(::crc32(0, m.bytes.data(), m.bytes.size())));
        std::string hex;
        for (uint8_t b : m.bytes) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        // 2048 is 0x0800, the flag for UTF-8 names, and 0 is the stored method. The first member
        // has 28 bytes, so its line reads "report.txt 2048 0", the CRC twice, "28 28" and the hex
        // digits. For the empty member the line ends with a space, just as Python prints it.
        expected += m.name + " 2048 0 " + crc + " " + crc + " " + std::to_string(m.bytes.size()) +
                    " " + std::to_string(m.bytes.size()) + " " + hex + "\n";
    }
    EXPECT_EQ(out.text, expected);
}

bool is_ascii(const std::string& s) {
    // The characters are read as unsigned, because where char is signed a byte above 0x7F would be
    // negative and pass as ASCII.
    for (unsigned char c : s)
        if (c > 0x7F) return false;
    return true;
}

void expect_extracted(const std::filesystem::path& target, bool ascii_names_only) {
    for (const Member& m : sample_members()) {
        if (ascii_names_only && !is_ascii(m.name)) continue;
        SCOPED_TRACE(m.name);
        // Without this check a missing "empty.txt" would pass, since read_file returns no bytes
        // for it either way.
        ASSERT_TRUE(std::filesystem::exists(target / m.name));
        EXPECT_EQ(read_file(target / m.name), m.bytes);
    }
}

// Info-ZIP's unzip ignores the UTF-8 flag of archives made on "MS-DOS" (version made by 20) and
// reads their names as code page 437, so only the ASCII names can be compared here; Python
// below honours the flag.
TEST(ZipWriter, UnzipExtractsTheSameBytes) {
    testing::TempDir dir;
    const auto path = write_sample(dir);
    const auto target = dir / "out";
    const Output out = run({TESSARA_UNZIP, "-q", path.string(), "-d", target.string()});
    ASSERT_EQ(out.status, 0) << out.text;
    expect_extracted(target, true);
}

TEST(ZipWriter, PythonExtractsUtf8Names) {
    testing::TempDir dir;
    const auto path = write_sample(dir);
    const auto target = dir / "out";
    const Output out =
        run({TESSARA_PYTHON3, "-m", "zipfile", "-e", path.string(), target.string()});
    ASSERT_EQ(out.status, 0) << out.text;
    expect_extracted(target, false);
}

TEST(ZipWriter, TwoMembersInOrderAndTheEndRecord) {
    testing::TempDir dir;
    ZipWriter zip;
    const std::vector<uint8_t> first = bytes_of("first");
    const std::vector<uint8_t> second = bytes_of("the second one");
    // "b.txt" goes in first to show that members keep the order of the add calls and are not
    // sorted by name.
    zip.add("b.txt", first);
    zip.add("a.txt", second);
    const auto path = dir / "two.zip";
    ASSERT_TRUE(zip.finish(path));
    const std::vector<uint8_t> b = read_file(path);

    ASSERT_GE(b.size(), 22u);
    // The end record is 22 bytes long because the archive comment is empty.
    const size_t end = b.size() - 22;
    EXPECT_EQ(le32(b, end), 0x06054B50u);
    EXPECT_EQ(le16(b, end + 8), 2);   // members on this disk
    EXPECT_EQ(le16(b, end + 10), 2);  // members in total
    const uint32_t central_size = le32(b, end + 12);
    const uint32_t central_at = le32(b, end + 16);
    // The directory must end exactly where the end record begins. The sum is made in 64 bits so
    // that wrong values cannot wrap into a match.
    EXPECT_EQ(uint64_t{central_at} + central_size, end);

    // A local header has 30 fixed bytes, then the name and the data. The second member starts at
    // 30 + 5 + 5 = 40, and the directory at 40 + 30 + 5 + 14 = 89.
    const size_t local_a = 30 + 5 + first.size();
    EXPECT_EQ(central_at, local_a + 30 + 5 + second.size());
    const struct {
        const char* name;
        const std::vector<uint8_t>* bytes;
        size_t local;
    } expected[] = {{"b.txt", &first, 0}, {"a.txt", &second, local_a}};
    // Each directory entry has 46 fixed bytes and a 5-byte name, so the walk goes from 89 over 140
    // to 191, where the end record has to be.
    size_t at = central_at;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const auto crc = static_cast<uint32_t>(::crc32(0, e.bytes->data(), e.bytes->size()));
        EXPECT_EQ(le32(b, at), 0x02014B50u);
        EXPECT_EQ(le16(b, at + 8), 0x0800);  // UTF-8 names
        EXPECT_EQ(le16(b, at + 10), 0);      // stored
        EXPECT_EQ(le32(b, at + 16), crc);
        EXPECT_EQ(le32(b, at + 20), e.bytes->size());
        // The offset of the local header is what lets a reader find the member's data from the
        // directory.
        EXPECT_EQ(le32(b, at + 42), e.local);
        EXPECT_EQ(std::string(b.begin() + at + 46, b.begin() + at + 51), e.name);

        EXPECT_EQ(le32(b, e.local), 0x04034B50u);
        EXPECT_EQ(le32(b, e.local + 14), crc);
        // The data starts 30 + 5 bytes into the local record, since no extra field follows the
        // name.
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + e.local + 35,
                                       b.begin() + e.local + 35 + e.bytes->size()),
                  *e.bytes);
        at += 46 + 5;
    }
    EXPECT_EQ(at, end);
}

TEST(ZipWriter, StampIsTheLocalTimeNow) {
    testing::TempDir dir;
    ZipWriter zip;
    zip.add("a", bytes_of("x"));
    const auto path = dir / "a.zip";
    ASSERT_TRUE(zip.finish(path));
    const std::vector<uint8_t> b = read_file(path);
    // The first local header is at offset 0, so its time and date fields are at 10 and 12.
    const uint16_t time = le16(b, 10);
    const uint16_t date = le16(b, 12);
    std::tm stamp{};
    // The stamp counts years from 1980 and tm_year from 1900: a year field of 44 gives 124. Months
    // start at 1 in the stamp and at 0 in tm_mon, and seconds are stored in steps of two.
    stamp.tm_year = (date >> 9) + 80;
    stamp.tm_mon = ((date >> 5) & 15) - 1;
    stamp.tm_mday = date & 31;
    stamp.tm_hour = time >> 11;
    stamp.tm_min = (time >> 5) & 63;
    stamp.tm_sec = (time & 31) * 2;
    // The stamp does not say whether daylight saving time applied, so mktime has to work it out.
    stamp.tm_isdst = -1;
    const double apart = std::difftime(std::time(nullptr), std::mktime(&stamp));
    // Generous: only a field in the wrong place has to show, not the clock's speed.
    EXPECT_GE(apart, -3600.0);
    EXPECT_LE(apart, 3600.0);
}

TEST(ZipWriter, EmptyArchiveIsJustTheEndRecord) {
    testing::TempDir dir;
    ZipWriter zip;
    const auto path = dir / "empty.zip";
    ASSERT_TRUE(zip.finish(path));
    std::vector<uint8_t> expected(22, 0);
    // The signature 0x06054B50 in little-endian order. All other fields are zero: no members, and
    // a directory of size 0 at offset 0.
    expected[0] = 0x50, expected[1] = 0x4B, expected[2] = 0x05, expected[3] = 0x06;
    EXPECT_EQ(read_file(path), expected);
}

TEST(ZipWriter, FinishCanBeRepeatedAndMembersAdded) {
    testing::TempDir dir;
    ZipWriter zip;
    zip.add("one.txt", bytes_of("1"));
    // The folder does not exist, so the write fails after the directory has been appended in
    // memory. finish has to take those bytes off again for the next call to work.
    ASSERT_FALSE(zip.finish(dir / "missing" / "a.zip"));
    ASSERT_TRUE(zip.finish(dir / "a.zip"));
    zip.add("two.txt", bytes_of("22"));
    ASSERT_TRUE(zip.finish(dir / "b.zip"));
    const Output out = run({TESSARA_UNZIP, "-t", (dir / "b.zip").string()});
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("one.txt"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("two.txt"), std::string::npos) << out.text;
    // One local record, one directory entry and the end record make 113 bytes. Directory bytes
    // left from the failed call would make the file longer.
    EXPECT_EQ(read_file(dir / "a.zip").size(), (30 + 7 + 1) + (46 + 7) + 22u);
}

TEST(ZipWriter, RefusesWhatTheFieldsCannotHold) {
    testing::TempDir dir;
    ZipWriter too_many;
    // One member more than the 16-bit count can hold. Empty members keep the memory use small.
    for (int i = 0; i < 65536; ++i) too_many.add("m", {});
    EXPECT_FALSE(too_many.finish(dir / "many.zip"));
    ZipWriter long_name;
    long_name.add(std::string(65536, 'n'), bytes_of("x"));
    EXPECT_FALSE(long_name.finish(dir / "name.zip"));
    // A refused archive leaves nothing in the folder, not even a partial file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    ZipWriter most;
    for (int i = 0; i < 65535; ++i) most.add("m", {});
    // A name of 65535 bytes is itself allowed, so only the number of members causes the refusal.
    most.add(std::string(65535, 'n'), {});  // the 65536th member
    EXPECT_FALSE(most.finish(dir / "most.zip"));
    ZipWriter fits;
    for (int i = 0; i < 65535; ++i) fits.add("m", {});
    ASSERT_TRUE(fits.finish(dir / "fits.zip"));
    const std::vector<uint8_t> b = read_file(dir / "fits.zip");
    // The total count is 10 bytes into the 22-byte end record, which is 12 bytes before the end of
    // the file.
    EXPECT_EQ(le16(b, b.size() - 12), 65535);
}

TEST(ZipWriter, ReplacesAnOldArchive) {
    testing::TempDir dir;
    const auto path = dir / "report.zip";
    // The temporary stream closes at the end of this statement, so the old file is complete before
    // finish replaces it.
    std::ofstream(path) << "an old archive that is longer than the new one will be, by far......";
    ZipWriter zip;
    ASSERT_TRUE(zip.finish(path));
    // Writing over the start of the old file without shortening it would leave more than 22 bytes.
    EXPECT_EQ(read_file(path).size(), 22u);
    // Only the archive may be in the folder afterwards, with no helper file left from the
    // replacement.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace psp
