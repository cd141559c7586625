/*
 * Builds ISO9660 images byte by byte or with xorriso, opens them through DiscImage and compares
 * the listing, the bytes read and the error texts with what went in. The helpers at the top
 * produce images as byte vectors or writers; open_error() saves one to a temporary folder and
 * reduces the outcome to a string, so a table of broken images can be checked by one parameterised
 * test. Two fixtures keep an opened image for lookup and range tests. The last test reuses the
 * same builders and the error table to write seed inputs for a fuzzer.
 */
#include "disc/disc_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "disc/iso_test_image.h"

namespace psp {
namespace {

using test::IsoWriter;
using test::Record;
using test::TempDir;

constexpr uint32_t kRoot = test::kFirstFreeSector;

// The last field of a Record forces its stated length; 0 leaves it to the writer. Broken cases
// below build Record directly to set it.
Record file(std::string name, uint32_t extent, uint32_t length) {
    return Record{std::move(name), extent, length, false, 0};
}

Record dir(std::string name, uint32_t extent, uint32_t length) {
    return Record{std::move(name), extent, length, true, 0};
}

// Opens `bytes` as an image file; the error text, or "" when it opened.
std::string open_error(const std::vector<uint8_t>& bytes) {
    TempDir temp;
    test::write_file(temp.path() / "image.iso", bytes);
    DiscImage image;
    std::string error;
    if (image.open(temp.path() / "image.iso", error)) return "";
    // A failure with an empty text must not come back as "", since callers take that for success.
    return error.empty() ? "(failed without a text)" : error;
}

// A root with `levels` directories nested one in the next; the deepest holds `files`.
IsoWriter chain(uint32_t levels, const std::string& name = "D", std::vector<Record> files = {}) {
    // Directories take consecutive sectors from kRoot, so chain(2) uses kRoot, kRoot + 1 and kRoot
    // + 2. Only the deepest may span more than one sector, because nothing is placed after it.
    IsoWriter w;
    // The subtraction gives the parent's sector; with no levels the root is its own parent, as
    // ISO9660 wants.
    uint32_t length = w.put_directory(kRoot + levels, kRoot + levels - (levels > 0), files);
    // Runs from the inside out, because a directory's record states the length of the child, which
    // is known only once the child is written.
    for (uint32_t i = levels; i-- > 0;)
        length = w.put_directory(kRoot + i, i > 0 ? kRoot + i - 1 : kRoot,
                                 {dir(name, kRoot + i + 1, length)});
    w.set_root(kRoot, length);
    return w;
}

// /PSP_GAME/ with PARAM.SFO (stored in lower case), SYSDIR/EBOOT.BIN;1 and an empty file.
IsoWriter game_like() {
    // Sector 30 holds the 100 byte file and sectors 31 and 32 the 3000 byte one. The directories
    // are written deepest first, as each parent needs the length of its child. The two
    // DUPLICATE.BIN versions point at different data, so the length of a found entry tells which
    // one it is. EMPTY.DAT has an extent far past the image, which must not matter for a length of
    // zero.
    IsoWriter w;
    const std::vector<uint8_t> sfo = test::pattern(100, 1);
    const std::vector<uint8_t> eboot = test::pattern(3000, 2);
    w.put_bytes(30 * uint64_t{kSectorSize}, sfo);
    w.put_bytes(31 * uint64_t{kSectorSize}, eboot);
    const uint32_t sysdir =
        w.put_directory(20, 19,
                        {file("EBOOT.BIN;1", 31, 3000), file("DUPLICATE.BIN;1", 30, 100),
                         file("DUPLICATE.BIN;2", 31, 3000)});
    const uint32_t game = w.put_directory(
        19, kRoot,
        {file("param.sfo;1", 30, 100), dir("SYSDIR", 20, sysdir), file("EMPTY.DAT;1", 9999999, 0)});
    w.set_root(kRoot, w.put_directory(kRoot, kRoot, {dir("PSP_GAME", 19, game)}));
    return w;
}

struct ErrorCase {
    std::string name;
    std::function<std::vector<uint8_t>()> build;
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in a failure instead of
// the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the writer by value, so the patch lands in a copy. Offset 16 * kSectorSize is the
// descriptor's type and the five bytes after it are "CD001"; writing '2' at + 5 makes that
// "CD002".
std::vector<uint8_t> with_byte(IsoWriter w, uint64_t offset, uint8_t value) {
    w.put_bytes(offset, std::vector<uint8_t>{value});
    return w.bytes();
}

// A root whose one extra record is `record`.
std::vector<uint8_t> root_with(const Record& record) {
    IsoWriter w;
    w.set_root(kRoot, w.put_directory(kRoot, kRoot, {record}));
    return w.bytes();
}

// /SUB/ holding `records`.
std::vector<uint8_t> sub_with(const std::vector<Record>& records) {
    IsoWriter w;
    const uint32_t sub = w.put_directory(19, kRoot, records);
    w.set_root(kRoot, w.put_directory(kRoot, kRoot, {dir("SUB", 19, sub)}));
    return w.bytes();
}

// Root records pointing `count` times at one and the same empty directory.
std::vector<uint8_t> shared_directory(int count) {
    // The paths /S0/, /S1/ and so on differ while the extent is the same. No path contains itself,
    // so the depth limit cannot be what stops a high count.
    IsoWriter w;
    const uint32_t shared = w.put_directory(19, kRoot, {});
    std::vector<Record> records;
    for (int i = 0; i < count; ++i) records.push_back(dir("S" + std::to_string(i), 19, shared));
    w.set_root(kRoot, w.put_directory(kRoot, kRoot, records));
    return w.bytes();
}

// The texts are compared whole, so where an image breaks two rules the expected text also fixes
// which check comes first. Builders are functions rather than ready bytes, so an image is made
// only when its case runs.
std::vector<ErrorCase> error_cases() {
    return {
        {"Size34815", [] { return std::vector<uint8_t>(34815); }, "image too small for ISO9660"},
        {"Blank34816", [] { return std::vector<uint8_t>(34816); },
         "no ISO9660 primary volume descriptor"},
        {"SupplementaryType", [] { return with_byte(IsoWriter(), 16 * kSectorSize, 2); },
         "no ISO9660 primary volume descriptor"},
        {"WrongIdentifier", [] { return with_byte(IsoWriter(), 16 * kSectorSize + 5, '2'); },
         "no ISO9660 primary volume descriptor"},
        {"Depth1025", [] { return chain(1025).bytes(); }, "directory tree too deep"},
        {"LoopToRoot", [] { return sub_with({dir("BACK", kRoot, kSectorSize)}); },
         "directory tree too deep"},
        {"LoopToItself", [] { return sub_with({dir("SELF", 19, kSectorSize)}); },
         "directory tree too deep"},
        {"LoopToGrandparent",
         [] {
             // Sectors kRoot to kRoot + 3 form the chain, and the deepest is then rewritten to
             // point at kRoot + 1. The walk would go + 1, + 2, + 3 and back to + 1 for ever, a
             // loop that comparing a directory with its direct parent would miss.
             IsoWriter w = chain(3);
             w.put_directory(kRoot + 3, kRoot + 2, {dir("UP", kRoot + 1, kSectorSize)});
             return w.bytes();
         },
         "directory tree too deep"},
        {"RootOver16MiB",
         [] {
             // One byte over 16 MiB, and also past the image end: the size limit has to be tested
             // before the range to give this text. The case with exactly 0x1000000 passes the
             // limit and fails on the range instead.
             IsoWriter w;
             w.set_root(kRoot, 0x1000001);
             return w.bytes();
         },
         "directory record too large"},
        {"SubOver16MiB", [] { return sub_with({dir("BIG", 20, 0xFFFFFFFF)}); },
         "directory record too large"},
        {"RootExactly16MiBPastEnd",
         [] {
             IsoWriter w;
             w.set_root(kRoot, 0x1000000);
             return w.bytes();
         },
         "directory outside image"},
        {"RootPastEnd",
         [] {
             IsoWriter w;
             w.set_root(kRoot, 2 * kSectorSize);
             return w.bytes();
         },
         "directory outside image"},
        // 0x200000 sectors is 4 GiB: an offset kept in 32 bits would wrap to the image start.
        {"RootAt4GiB",
         [] {
             IsoWriter w;
             w.set_root(0x200000, kSectorSize);
             return w.bytes();
         },
         "directory outside image"},
        {"SubPastEnd", [] { return sub_with({dir("FAR", 5000, kSectorSize)}); },
         "directory outside image"},
        {"RecordLength1",
         [] {
             return root_with(Record{"A", 30, 0, false, 1});
         },
         "bad directory record in /"},
        {"RecordLength33",
         [] {
             // A record has 33 fixed bytes and a name of at least one, so 34 is the smallest valid
             // length and 33 just misses it.
             return root_with(Record{"A", 30, 0, false, 33});
         },
         "bad directory record in /"},
        {"RecordPastDirectoryEnd",
         [] {
             IsoWriter w;
             w.put_directory(kRoot, kRoot, {});
             // Offset 68 is right after "." and "..", 34 bytes each. The record would end at 102,
             // but the directory is declared to end at 98, so the record's own length is valid and
             // only the directory's end is crossed.
             w.put_record(uint64_t{kRoot} * kSectorSize + 68, file("A", 30, 0));
             w.set_root(kRoot, 68 + 30);  // the record is 34 bytes
             return w.bytes();
         },
         "bad directory record in /"},
        {"BadRecordInSub",
         [] {
             return sub_with({Record{"A", 30, 0, false, 20}});
         },
         "bad directory record in /SUB/"},
        {"NameLongerThanRecord",
         [] {
             // A two byte name needs 33 + 2 = 35 bytes and the record states 34. The length alone
             // is acceptable, so the name check has to catch it.
             return root_with(Record{"AB", 30, 0, false, 34});
         },
         "bad name length in /"},
        {"NameLongerThanRecordInSub",
         [] {
             return sub_with({Record{"ABCDEF", 30, 0, false, 36}});
         },
         "bad name length in /SUB/"},
        {"EmptyName",
         [] {
             // The stated 34 bytes are a valid record length, which leaves the name length of zero
             // as the thing refused.
             return root_with(Record{"", 30, 0, false, 34});
         },
         "bad directory record in /"},
        {"OnlyVersion", [] { return root_with(file(";1", 30, 0)); }, "bad directory record in /"},
        {"NameWithSlash", [] { return root_with(file("A/B", 30, 0)); },
         "bad directory record in /"},
        {"NameWithZero", [] { return root_with(file(std::string("A\0B", 3), 30, 0)); },
         "bad directory record in /"},
        {"DotDotName", [] { return sub_with({dir("..", 20, 0)}); },
         "bad directory record in /SUB/"},
        {"SharedDirectoryReadTooOften", [] { return shared_directory(40); },
         "directory tree too large"},
    };
}

class OpenErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(OpenErrors, FailsWithItsText) {
    EXPECT_EQ(open_error(GetParam().build()), GetParam().error);
}

// The case names become part of the test names, so they must be unique and free of spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Disc, OpenErrors, testing::ValuesIn(error_cases()),
                         [](const auto& test_case) { return test_case.param.name; });

TEST(DiscOpen, MissingFileFolderAndPipeCannotBeOpenedAndTheTextSaysWhy) {
    TempDir temp;
    // Opening a pipe for reading normally blocks until a writer appears, so a reader that did not
    // guard against this would hang here rather than fail.
    ASSERT_EQ(mkfifo((temp.path() / "pipe").c_str(), 0600), 0);
    struct Case {
        std::filesystem::path path;
        std::string reason;
    };
    const Case cases[] = {
        {temp.path() / "none.iso", "No such file or directory"},
        {temp.path(), "Is a directory"},
        {temp.path() / "pipe", "not a regular file"},
        {temp.path() / "none" / "x.iso", "No such file or directory"},
    };
    for (const Case& c : cases) {
        DiscImage image;
        std::string error;
        EXPECT_FALSE(image.open(c.path, error));
        EXPECT_EQ(error, "cannot open " + c.path.string() + " (" + c.reason + ")");
    }
}

TEST(DiscOpen, SmallestImageWithDescriptorOpens) {
    // 34816 is 17 sectors: the 16 reserved ones and the descriptor. Size34815 in the error table
    // is one byte less. The root record sits at offset 156 of the descriptor, and its zero length
    // leaves no directory to read, so the image opens with no entries.
    std::vector<uint8_t> bytes(34816);
    bytes[0x8000] = 1;
    std::copy_n("CD001", 5, bytes.begin() + 0x8001);
    bytes[0x8000 + 156] = 34;  // the root: extent 0, length 0
    TempDir temp;
    test::write_file(temp.path() / "small.iso", bytes);
    DiscImage image;
    std::string error;
    ASSERT_TRUE(image.open(temp.path() / "small.iso", error)) << error;
    EXPECT_EQ(image.size(), 34816u);
    EXPECT_TRUE(image.entries().empty());
}

// Real discs are a few levels deep; a deep but finite tree is read whole, a loop never is.
TEST(DiscOpen, DeepTreesOpenUpToTheirLimit) {
    // 1024 levels open here and Depth1025 in the error table fails, which together fix the exact
    // limit.
    for (uint32_t levels : {33u, 200u, 1024u}) {
        SCOPED_TRACE(levels);
        EXPECT_EQ(open_error(chain(levels, "D", {file("DEEP.BIN;1", 0, 0)}).bytes()), "");
    }
    TempDir temp;
    test::write_file(temp.path() / "deep.iso", chain(200, "D", {file("DEEP.BIN;1", 0, 0)}).bytes());
    DiscImage image;
    std::string error;
    ASSERT_TRUE(image.open(temp.path() / "deep.iso", error)) << error;
    std::string deepest;
    // Gives "/D" 200 times, a path of 400 characters before the file name. The lookup shows that
    // the walk kept the full path and did not merely survive the depth.
    for (int i = 0; i < 200; ++i) deepest += "/D";
    EXPECT_NE(image.find(deepest + "/DEEP.BIN"), nullptr);
}

TEST(DiscOpen, DirectoryNamedTwiceOutsideThePathIsReadTwice) {
    // Meeting an extent again is not an error by itself; 40 records to the same directory fail in
    // the error table, five must pass.
    EXPECT_EQ(open_error(shared_directory(5)), "");
}

// The last record of a sector ends exactly at its end; the next sector follows without a zero.
TEST(DiscOpen, RecordsFillingASectorExactly) {
    IsoWriter w;
    const uint64_t base = uint64_t{kRoot} * kSectorSize;
    uint64_t t = 0;
    t += w.put_record(base + t, dir(std::string(1, '\0'), kRoot, 2 * kSectorSize));
    t += w.put_record(base + t, dir(std::string(1, '\1'), kRoot, 2 * kSectorSize));
    // "." and ".." take 34 bytes each and nine records of 220 take 1980, which makes 2048.
    // LAST.BIN then starts the second sector.
    for (int i = 0; i < 9; ++i)
        t += w.put_record(base + t, Record{"F" + std::to_string(i), 0, 0, false, 220});
    ASSERT_EQ(t, kSectorSize);
    w.put_record(base + t, file("LAST.BIN;1", 0, 0));
    w.set_root(kRoot, 2 * kSectorSize);

    TempDir temp;
    test::write_file(temp.path() / "full.iso", w.bytes());
    DiscImage image;
    std::string error;
    ASSERT_TRUE(image.open(temp.path() / "full.iso", error)) << error;
    // Nine F files and LAST.BIN; "." and ".." are not listed.
    EXPECT_EQ(image.entries().size(), 10u);
    EXPECT_NE(image.find("/LAST.BIN"), nullptr);
}

TEST(DiscOpen, ZeroPaddingAndStatedLengths) {
    struct Case {
        const char* name;
        uint32_t files;
        uint32_t stated_extra;  // bytes past the last record that the length still covers
    };
    // 60 files of 34 bytes after "." and ".." overflow the first sector into a second one.
    for (const Case& c : {Case{"padding then next sector", 60, 0}, Case{"ends at length", 3, 0},
                          Case{"length inside padding", 60, 100},
                          Case{"whole sectors", 60, 2 * kSectorSize - 2116}}) {
        SCOPED_TRACE(c.name);
        IsoWriter w;
        std::vector<Record> records;
        for (uint32_t i = 0; i < c.files; ++i) records.push_back(file("A", 0, 0));
        w.put_directory(kRoot, kRoot, records);
        const uint32_t in_first =
            (kSectorSize - 68) / 34 < c.files ? (kSectorSize - 68) / 34 : c.files;
        const uint32_t in_second = c.files - in_first;
        const uint32_t used = in_second == 0 ? 68 + 34 * in_first : kSectorSize + 34 * in_second;
        w.set_root(kRoot, used + c.stated_extra);
        TempDir temp;
        test::write_file(temp.path() / "pad.iso", w.bytes());
        DiscImage image;
        std::string error;
        ASSERT_TRUE(image.open(temp.path() / "pad.iso", error)) << error;
        // All files are named "A", so the count also shows that equal paths are kept as separate
        // entries.
        EXPECT_EQ(image.entries().size(), c.files);
    }
}

TEST(DiscOpen, MoreThanAMillionEntriesIsTooLarge) {
    for (uint32_t total : {1000000u, 1000001u}) {
        SCOPED_TRACE(total);
        IsoWriter w;
        // The three subdirectories count as entries too, so the files make up the rest of the
        // total.
        const uint32_t files = total - 3;
        std::vector<Record> subdirs;
        uint32_t extent = 100;
        for (uint32_t k = 0; k < 3; ++k) {
            // Splitting keeps each directory under the 16 MiB limit: a third of the files takes
            // about 11 MB, while all in one would take over 34 MB and fail with another text. The
            // comparison hands out the remainder, for example 999997 files become 333333, 333332
            // and 333332.
            std::vector<Record> records(files / 3 + (k < files % 3), file("A", 0, 0));
            const uint32_t length = w.put_directory(extent, kRoot, records);
            subdirs.push_back(dir("D" + std::to_string(k), extent, length));
            // Advances by whole sectors so the next directory does not overlap this one; it relies
            // on put_directory() returning a length padded to the sector size.
            extent += length / kSectorSize;
        }
        w.set_root(kRoot, w.put_directory(kRoot, kRoot, subdirs));
        EXPECT_EQ(open_error(w.bytes()), total == 1000000u ? "" : "directory tree too large");
    }
}

TEST(DiscOpen, HugePathTextIsTooLarge) {
    const std::string long_name(200, 'N');
    // Each file path is 32 * 201 + 201 = 6633 characters, so 12000 of them hold about 80 MB of
    // text. The entries number only 12032 and the depth is 32, so neither of those limits can be
    // the cause.
    std::vector<Record> files(12000, file(long_name, 0, 0));
    EXPECT_EQ(open_error(chain(32, long_name, files).bytes()), "directory tree too large");
}

class GameLikeImage : public testing::Test {
protected:
    void SetUp() override {
        test::write_file(temp_.path() / "game.iso", game_like().bytes());
        std::string error;
        // A fatal failure in SetUp() keeps the test body from running on an image that did not
        // open.
        ASSERT_TRUE(image_.open(temp_.path() / "game.iso", error)) << error;
    }
    TempDir temp_;
    DiscImage image_;
};

TEST_F(GameLikeImage, EntriesInReadingOrder) {
    std::vector<std::string> paths;
    for (const DiscEntry& e : image_.entries()) paths.push_back(e.path);
    // SYSDIR's contents come before EMPTY.DAT, its later sibling, so the order is depth first. The
    // list also shows param.sfo in upper case, versions removed and both DUPLICATE.BIN entries
    // retained.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/PSP_GAME/", "/PSP_GAME/PARAM.SFO", "/PSP_GAME/SYSDIR/",
                         "/PSP_GAME/SYSDIR/EBOOT.BIN", "/PSP_GAME/SYSDIR/DUPLICATE.BIN",
                         "/PSP_GAME/SYSDIR/DUPLICATE.BIN", "/PSP_GAME/EMPTY.DAT"}));
}

TEST_F(GameLikeImage, Lookups) {
    struct Case {
        const char* path;
        const char* found;  // nullptr: nothing
    };
    // Normalising a request adds the leading slash and the upper case but does not strip ";1",
    // merge double slashes or add a trailing slash. The root has no entry of its own, so "" and
    // "/" find nothing.
    for (const Case& c : {
             Case{"psp_game/param.sfo", "/PSP_GAME/PARAM.SFO"},
             Case{"/Psp_Game/Param.Sfo", "/PSP_GAME/PARAM.SFO"},
             Case{"/PSP_GAME/SYSDIR/EBOOT.BIN", "/PSP_GAME/SYSDIR/EBOOT.BIN"},
             Case{"/PSP_GAME/SYSDIR/EBOOT.BIN;1", nullptr},
             Case{"/PSP_GAME/", "/PSP_GAME/"},
             Case{"psp_game/sysdir/", "/PSP_GAME/SYSDIR/"},
             Case{"/PSP_GAME", nullptr},
             Case{"", nullptr},
             Case{"/", nullptr},
             Case{"//PSP_GAME/", nullptr},
         }) {
        SCOPED_TRACE(c.path);
        const DiscEntry* e = image_.find(c.path);
        if (c.found == nullptr) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->path, c.found);
        }
    }
    const DiscEntry* dup = image_.find("/PSP_GAME/SYSDIR/DUPLICATE.BIN");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->length, 100u) << "the first of two equal paths";
}

TEST_F(GameLikeImage, ReadFile) {
    // Starts with content so that a refused read has to empty the buffer, not just leave it alone.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(image_.read_file(*image_.find("/PSP_GAME/SYSDIR/"), out));
    EXPECT_TRUE(out.empty());

    ASSERT_TRUE(image_.read_file(*image_.find("/PSP_GAME/EMPTY.DAT"), out));
    EXPECT_TRUE(out.empty());

    ASSERT_TRUE(image_.read_file(*image_.find("/PSP_GAME/PARAM.SFO"), out));
    EXPECT_EQ(out, test::pattern(100, 1));
    ASSERT_TRUE(image_.read_file(*image_.find("/PSP_GAME/SYSDIR/EBOOT.BIN"), out));
    EXPECT_EQ(out, test::pattern(3000, 2));
}

TEST_F(GameLikeImage, ReadFileRanges) {
    const uint64_t size = image_.size();
    // The image is a whole number of sectors, so this one ends exactly at the image end; one byte
    // more must be refused.
    const uint32_t last_sector = static_cast<uint32_t>(size / kSectorSize - 1);
    struct Case {
        const char* name;
        uint32_t extent;
        uint32_t length;
        bool ok;
    };
    for (const Case& c : {
             Case{"ends at the image end", last_sector, kSectorSize, true},
             Case{"one byte past the end", last_sector, kSectorSize + 1, false},
             Case{"starts past the end", last_sector + 1, 1, false},
             Case{"4 GiB offset", 0x200000, 1, false},
             Case{"largest offset and length", 0xFFFFFFFF, 0xFFFFFFFF, false},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out{9};
        // The entry is made by hand and is not in the listing: read_file() goes by the extent and
        // length it is given.
        EXPECT_EQ(image_.read_file(DiscEntry{"/X", c.extent, c.length, false}, out), c.ok);
        EXPECT_EQ(out.size(), c.ok ? c.length : 0u);
    }
}

TEST_F(GameLikeImage, ReadAt) {
    const uint64_t size = image_.size();
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        uint64_t offset;
        uint64_t count;
        bool ok;
    };
    for (const Case& c : {
             Case{"last byte", size - 1, 1, true},
             Case{"nothing at the end", size, 0, true},
             Case{"one byte at the end", size, 1, false},
             Case{"two bytes over the end", size - 1, 2, false},
             Case{"offset wraps", kMax, 2, false},
             Case{"count wraps", 1, kMax, false},
             Case{"whole image", 0, size, true},
         }) {
        SCOPED_TRACE(c.name);
        // Refused reads get only four bytes, so the range must be rejected before anything is
        // written. For the count of zero the vector is empty and data() may be null.
        std::vector<uint8_t> out(c.ok ? c.count : 4);
        EXPECT_EQ(image_.read_at(c.offset, c.count, out.data()), c.ok);
    }
    // A failed read leaves the stream usable.
    uint8_t sector[kSectorSize];
    ASSERT_TRUE(image_.read_at(30 * uint64_t{kSectorSize}, 100, sector));
    EXPECT_TRUE(std::equal(sector, sector + 100, test::pattern(100, 1).begin()));
}

TEST_F(GameLikeImage, ReadAtOfAFileThatShrankFails) {
    // size() keeps the value from open(), so the last 20 bytes still pass the range check while
    // only 10 exist. The failure has to come from the short read itself, and earlier bytes must
    // remain readable.
    std::filesystem::resize_file(temp_.path() / "game.iso", image_.size() - 10);
    uint8_t bytes[20];
    EXPECT_FALSE(image_.read_at(image_.size() - 20, 20, bytes));
    EXPECT_TRUE(image_.read_at(0, 20, bytes));
}

// Uses one object for a good image, a bad one and the good one again: the failure must drop the
// old source as well as the listing, and must not prevent a later open().
TEST_F(GameLikeImage, FailedReopenDropsEverything) {
    test::write_file(temp_.path() / "bad.iso", std::vector<uint8_t>(34815));
    std::string error;
    ASSERT_FALSE(image_.open(temp_.path() / "bad.iso", error));
    EXPECT_TRUE(image_.entries().empty());
    EXPECT_EQ(image_.find("/PSP_GAME/"), nullptr);
    uint8_t byte = 0;
    EXPECT_FALSE(image_.read_at(0, 1, &byte));

    ASSERT_TRUE(image_.open(temp_.path() / "game.iso", error)) << error;
    EXPECT_NE(image_.find("/PSP_GAME/PARAM.SFO"), nullptr);
}

TEST_F(GameLikeImage, BrokenTreeLeavesNoEntries) {
    // "A" is valid and comes before the broken record, so entries have been met by the time the
    // walk fails; none of them may remain.
    test::write_file(temp_.path() / "bad.iso",
                     sub_with({file("A", 0, 0), Record{"B", 0, 0, false, 3}}));
    std::string error;
    ASSERT_FALSE(image_.open(temp_.path() / "bad.iso", error));
    EXPECT_EQ(error, "bad directory record in /SUB/");
    EXPECT_TRUE(image_.entries().empty());
}

// Images written by xorriso, checked against the files put in.
struct Variant {
    std::string name;
    std::vector<std::string> options;
    // Extra files in the source folder: folder-relative name and the path the reader must show.
    std::vector<std::pair<std::string, std::string>> renamed;
};

void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.name;
}

struct SourceFile {
    std::string path;  // relative, as written to the folder and as the disc shows it
    size_t size;
};

std::vector<SourceFile> source_files() {
    // Sizes lie on and around the sector boundary: 0, 1, 2047, 2048 and 2049 bytes, plus one file
    // of many sectors.
    std::vector<SourceFile> files{
        {"PSP_GAME/PARAM.SFO", 700},
        {"PSP_GAME/SYSDIR/BOOT.BIN", 300001},
        {"PSP_GAME/SYSDIR/EBOOT.BIN", 2049},
        {"PSP_GAME/USRDIR/X9/BONUS.PRX", 2047},
        {"PSP_GAME/USRDIR/EMPTY.DAT", 0},
        {"PSP_GAME/USRDIR/ONE.BIN", 1},
        {"PSP_GAME/USRDIR/SECTOR.BIN", 2048},
        {"A/B/C/D/E/F/G/DEEP.TXT", 10},
        {"UMD_DATA.BIN", 33},
    };
    // With a name of at least 8 characters each record takes 42 bytes or more, so 150 of them pass
    // 6000 bytes and the MANY directory needs more than two sectors. The sizes vary from 0 to
    // 2997.
    for (int i = 0; i < 150; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "PSP_GAME/USRDIR/MANY/F%03d.DAT", i);
        files.push_back({name, static_cast<size_t>(i * 37 % 3000)});
    }
    return files;
}

class XorrisoImage : public testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        const auto source = temp_.path() / "src";
        uint32_t seed = 10;
        // A new seed for each file gives each its own pattern, so reading one file's extent for
        // another shows up in the comparison.
        auto add = [&](const std::string& relative, const std::string& shown, size_t size) {
            std::filesystem::create_directories((source / relative).parent_path());
            expected_files_[shown] = test::pattern(size, seed++);
            test::write_file(source / relative, expected_files_[shown]);
        };
        for (const SourceFile& f : source_files()) add(f.path, "/" + f.path, f.size);
        for (const auto& [relative, shown] : GetParam().renamed) add(relative, shown, 123);
        // No file lies in this folder, so the loop below cannot derive it and it is added by hand.
        std::filesystem::create_directories(source / "EMPTYDIR");
        expected_dirs_.insert("/EMPTYDIR/");
        // Cuts each path after every slash but the first: "/A/B/X" gives "/A/" and "/A/B/".
        // Starting at 1 leaves out the root, which is not listed.
        for (const auto& [path, bytes] : expected_files_)
            for (size_t slash = path.find('/', 1); slash != std::string::npos;
                 slash = path.find('/', slash + 1))
                expected_dirs_.insert(path.substr(0, slash + 1));

        std::string error;
        ASSERT_TRUE(test::run_xorriso(GetParam().options, source, temp_.path() / "x.iso", error))
            << error;
        ASSERT_TRUE(image_.open(temp_.path() / "x.iso", error)) << error;
    }

    TempDir temp_;
    DiscImage image_;
    std::map<std::string, std::vector<uint8_t>> expected_files_;
    std::set<std::string> expected_dirs_;
};

TEST_P(XorrisoImage, EntriesAreTheFilesPutIn) {
    std::set<std::string> dirs;
    std::map<std::string, uint32_t> files;
    for (const DiscEntry& e : image_.entries()) {
        if (e.is_directory) {
            // The insertion reports false for a path seen before, so a directory listed twice
            // fails even though the set would hide it.
            EXPECT_TRUE(dirs.insert(e.path).second) << e.path;
            EXPECT_EQ(e.path.back(), '/');
        } else {
            EXPECT_TRUE(files.emplace(e.path, e.length).second) << e.path;
        }
    }
    // Comparing whole containers catches extra entries as well as missing ones.
    EXPECT_EQ(dirs, expected_dirs_);
    std::map<std::string, uint32_t> expected;
    for (const auto& [path, bytes] : expected_files_)
        expected[path] = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(files, expected);
}

TEST_P(XorrisoImage, FileContents) {
    for (const auto& [path, bytes] : expected_files_) {
        SCOPED_TRACE(path);
        const DiscEntry* e = image_.find(path);
        ASSERT_NE(e, nullptr);
        std::vector<uint8_t> out;
        ASSERT_TRUE(image_.read_file(*e, out));
        EXPECT_EQ(out, bytes);
    }
}

// Depth first: every directory is followed at once by everything below it.
TEST_P(XorrisoImage, DirectoriesComeBeforeTheirContents) {
    const auto& entries = image_.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_directory) continue;
        const std::string& prefix = entries[i].path;
        // Finds the end of the unbroken run below this directory; a match after it would mean the
        // contents were split. The prefix ends in "/", so "/A/" does not match "/AB/".
        size_t end = i + 1;
        while (end < entries.size() && entries[end].path.starts_with(prefix)) ++end;
        for (size_t j = end; j < entries.size(); ++j)
            EXPECT_FALSE(entries[j].path.starts_with(prefix))
                << entries[j].path << " after " << prefix;
    }
}

TEST_P(XorrisoImage, ManyFilesSpanSeveralSectors) {
    const DiscEntry* many = image_.find("/psp_game/usrdir/many/");
    ASSERT_NE(many, nullptr);
    EXPECT_TRUE(many->is_directory);
    EXPECT_GT(many->length, 2 * kSectorSize);
    EXPECT_EQ(image_.find("/PSP_GAME/USRDIR/MANY"), nullptr);
}

TEST_P(XorrisoImage, SizeIsTheFileSize) {
    EXPECT_EQ(image_.size(), std::filesystem::file_size(temp_.path() / "x.iso"));
}

// The listing has to be the same whichever extensions the image carries. Relaxed adds names that
// are in lower or mixed case on the disc, and NoVersions has no ";1" to remove.
INSTANTIATE_TEST_SUITE_P(
    Disc, XorrisoImage,
    testing::Values(Variant{"RockRidge", {}, {}}, Variant{"Plain", {"--norock"}, {}},
                    Variant{"Joliet", {"-J", "-R"}, {}},
                    Variant{"Relaxed",
                            {"--norock", "-iso-level", "3", "-allow-lowercase",
                             "-full-iso9660-filenames"},
                            {{"Mixed_Case.txt", "/MIXED_CASE.TXT"},
                             {"lower/a_long_file_name.data", "/LOWER/A_LONG_FILE_NAME.DATA"}}},
                    Variant{"NoVersions", {"--norock", "-N"}, {}}),
    [](const auto& test_case) { return test_case.param.name; });

// The fuzzer's seed corpus: the start of small xorriso images and the hand-made broken ones.
TEST(FuzzSeeds, Write) {
    const char* build = std::getenv("TESSARA_BUILD_DIR");
    if (build == nullptr) GTEST_SKIP() << "TESSARA_BUILD_DIR is not set";
    const auto seeds = std::filesystem::path(build) / "fuzz-seeds" / "iso";
    std::filesystem::create_directories(seeds);
    // Each run writes under its own name and renames, as two runs of this test may overlap.
    auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        // The partial file lies in the target folder itself, since a rename cannot cross file
        // systems.
        const auto part = seeds / ("." + name + "." + std::to_string(getpid()));
        test::write_file(part, bytes);
        std::filesystem::rename(part, seeds / name);
    };

    TempDir temp;
    const auto source = temp.path() / "src";
    std::filesystem::create_directories(source / "PSP_GAME" / "SYSDIR");
    std::filesystem::create_directories(source / "EMPTY");
    test::write_file(source / "PSP_GAME" / "PARAM.SFO", test::pattern(400, 1));
    test::write_file(source / "PSP_GAME" / "SYSDIR" / "EBOOT.BIN", test::pattern(2049, 2));
    test::write_file(source / "ZERO.DAT", {});
    constexpr size_t kCut = 48 * 1024;
    for (const auto& [name, options] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"xorriso_rock", {"-no-pad"}}, {"xorriso_plain", {"--norock", "-no-pad"}}}) {
        std::string error;
        ASSERT_TRUE(test::run_xorriso(options, source, temp.path() / "x.iso", error)) << error;
        std::vector<uint8_t> bytes = test::read_whole_file(temp.path() / "x.iso");
        // 48 KiB is 24 sectors, enough to hold the descriptors while keeping the seeds small.
        if (bytes.size() > kCut) bytes.resize(kCut);
        put(name, bytes);
    }
    put("game_like", game_like().bytes());
    put("depth_32", chain(32).bytes());
    for (const ErrorCase& c : error_cases()) {
        std::vector<uint8_t> bytes = c.build();
        // Leaves out large images such as Depth1025, which needs over a thousand sectors.
        if (bytes.size() <= 64 * 1024) put("broken_" + c.name, bytes);
    }
    // A lower bound, as the folder may still hold seeds from earlier runs.
    EXPECT_GE(std::distance(std::filesystem::directory_iterator(seeds), {}), 10);
}

}  // namespace
}  // namespace psp
