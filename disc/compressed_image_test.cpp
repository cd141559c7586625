// CSO and ZSO images made from the project's own ISO images read exactly as those do, through the
// same disc checks; a damaged header, index or block gives its text, never a crash.
#include "disc/compressed_image.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "disc/block_source.h"
#include "disc/compressed_test_image.h"
#include "disc/disc_image.h"
#include "disc/iso_test_image.h"
#include "formats/byte_order.h"
#include "testing/build_dir.h"

namespace psp {
namespace {

namespace fs = std::filesystem;
using test::CompressOptions;
using test::TempDir;

constexpr CompressedFormat kCso = CompressedFormat::Cso;
constexpr CompressedFormat kZso = CompressedFormat::Zso;

struct Form {
    const char* name;
    CompressOptions options;
};
void PrintTo(const Form& form, std::ostream* out) {
    *out << form.name;
}

// The forms the usual tools write: CSO 1 and 2 and ZSO, small and large blocks, index shifts,
// last blocks that hold less than a whole block.
const Form kForms[] = {
    {"Cso1", {kCso, 1, 2048, 0, false}},
    {"Cso1Shift2", {kCso, 1, 2048, 2, false}},
    {"Cso1Blocks16K", {kCso, 1, 16384, 0, false}},
    {"Cso2DeflateAndLz4", {kCso, 2, 2048, 0, true}},
    {"Cso2Blocks8KShift4", {kCso, 2, 8192, 4, true}},
    {"Cso2DeflateOnly", {kCso, 2, 4096, 0, false}},
    {"Zso", {kZso, 1, 2048, 0, false}},
    {"ZsoBlocks16KShift3", {kZso, 1, 16384, 3, false}},
};

// A tree of files of awkward sizes: empty, one byte, one sector and one byte, a file running
// over many blocks, and files of zeros that compress to almost nothing.
fs::path make_source_tree(const fs::path& root) {
    const fs::path source = root / "src";
    fs::create_directories(source / "PSP_GAME" / "SYSDIR");
    fs::create_directories(source / "PSP_GAME" / "USRDIR" / "DATA");
    test::write_file(source / "PSP_GAME" / "PARAM.SFO", test::pattern(400, 1));
    test::write_file(source / "PSP_GAME" / "SYSDIR" / "BOOT.BIN", test::pattern(70001, 2));
    test::write_file(source / "PSP_GAME" / "USRDIR" / "EMPTY.DAT", {});
    test::write_file(source / "PSP_GAME" / "USRDIR" / "ONE.DAT", test::pattern(1, 3));
    test::write_file(source / "PSP_GAME" / "USRDIR" / "DATA" / "SECTOR.DAT",
                     test::pattern(2049, 4));
    test::write_file(source / "PSP_GAME" / "USRDIR" / "DATA" / "ZEROS.DAT",
                     std::vector<uint8_t>(100000, 0));
    return source;
}

// The images the tests compress: one made here, and the build's own guest discs.
std::vector<fs::path> project_images(const fs::path& temp) {
    std::vector<fs::path> images;
    std::string error;
    const fs::path made = temp / "made.iso";
    EXPECT_TRUE(test::run_xorriso({"--norock"}, make_source_tree(temp), made, error)) << error;
    images.push_back(made);
#ifdef TESSARA_GUEST_DISCS
    for (const char* name :
         {"guest/guest_io_disc.iso", "guest/boot_trial_disc.iso", "tessara-demo.iso"}) {
        images.push_back(test::build_dir() / name);
    }
#endif
    return images;
}

fs::path write_compressed(const fs::path& dir, const std::string& name,
                          const std::vector<uint8_t>& iso, const CompressOptions& options) {
    const fs::path path = dir / (name + (options.format == kZso ? ".zso" : ".cso"));
    test::write_file(path, test::compress_image(iso, options));
    return path;
}

void expect_same_disc(DiscImage& iso, DiscImage& compressed) {
    EXPECT_EQ(compressed.size(), iso.size());
    ASSERT_EQ(compressed.entries().size(), iso.entries().size());
    std::vector<uint8_t> a, b;
    for (size_t i = 0; i < iso.entries().size(); ++i) {
        const DiscEntry& e = iso.entries()[i];
        const DiscEntry& f = compressed.entries()[i];
        EXPECT_EQ(f.path, e.path);
        EXPECT_EQ(f.extent, e.extent);
        EXPECT_EQ(f.length, e.length);
        EXPECT_EQ(f.is_directory, e.is_directory);
        if (e.is_directory) continue;
        ASSERT_TRUE(iso.read_file(e, a)) << e.path;
        ASSERT_TRUE(compressed.read_file(f, b)) << e.path;
        EXPECT_TRUE(a == b) << e.path;
    }
    // Ranges that start and end anywhere in a block, up to the image's last byte.
    const uint64_t size = iso.size();
    for (uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{2047}, uint64_t{0x8000},
                            uint64_t{12345}, size / 3, size - 5000, size - 1}) {
        const uint64_t count = std::min<uint64_t>(5000, size - offset);
        a.assign(count, 1);
        b.assign(count, 2);
        ASSERT_TRUE(iso.read_at(offset, count, a.data()));
        ASSERT_TRUE(compressed.read_at(offset, count, b.data())) << offset;
        EXPECT_TRUE(a == b) << offset;
    }
    EXPECT_FALSE(compressed.read_at(size - 1, 2, b.data()));
    EXPECT_TRUE(compressed.read_at(size, 0, b.data()));
}

class CompressedForms : public ::testing::TestWithParam<Form> {};

TEST_P(CompressedForms, ReadExactlyAsTheIsoTheyWereMadeFrom) {
    TempDir temp;
    for (const fs::path& iso_path : project_images(temp.path())) {
        SCOPED_TRACE(iso_path.string());
        DiscImage iso;
        std::string error;
        ASSERT_TRUE(iso.open(iso_path, error)) << error;
        const fs::path path = write_compressed(temp.path(), "image",
                                               test::read_whole_file(iso_path), GetParam().options);
        EXPECT_LT(fs::file_size(path), fs::file_size(iso_path));
        DiscImage compressed;
        ASSERT_TRUE(compressed.open(path, error)) << error;
        expect_same_disc(iso, compressed);
    }
}

INSTANTIATE_TEST_SUITE_P(Disc, CompressedForms, ::testing::ValuesIn(kForms),
                         [](const auto& p) { return std::string(p.param.name); });

// A small image to damage: its ISO bytes and a CSO of them.
class CompressedDamage : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(test::run_xorriso({"--norock"}, make_source_tree(temp_.path()),
                                      temp_.path() / "made.iso", error))
            << error;
        iso_ = test::read_whole_file(temp_.path() / "made.iso");
    }

    std::vector<uint8_t> compressed(const CompressOptions& options = {}) const {
        return test::compress_image(iso_, options);
    }

    // The open's error text for these bytes as an image file ("" when it opens).
    std::string open_error(const std::vector<uint8_t>& bytes, const char* name = "x.cso") {
        test::write_file(temp_.path() / name, bytes);
        DiscImage image;
        std::string error;
        return image.open(temp_.path() / name, error) ? "" : error;
    }

    TempDir temp_;
    std::vector<uint8_t> iso_;
};

uint32_t entry_at(const std::vector<uint8_t>& image, uint64_t block) {
    return load_le32(image, kCompressedHeaderSize + 4 * block);
}
void set_entry(std::vector<uint8_t>& image, uint64_t block, uint32_t value) {
    store_le32(image, kCompressedHeaderSize + 4 * block, value);
}
// The file offset of a block's data, for an image without an index shift.
uint64_t data_of(const std::vector<uint8_t>& image, uint64_t block) {
    return entry_at(image, block) & ~kCompressedIndexFlag;
}

TEST_F(CompressedDamage, HeaderThatCannotBeRightIsRefused) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"cut inside the header", [](auto& b) { b.resize(20); }, "damaged CSO header"},
        {"block size 0", [](auto& b) { store_le32(b, 16, 0); }, "damaged CSO header"},
        {"block size not a power of two", [](auto& b) { store_le32(b, 16, 3000); },
         "damaged CSO header"},
        {"block size too small", [](auto& b) { store_le32(b, 16, 256); }, "damaged CSO header"},
        {"block size too large", [](auto& b) { store_le32(b, 16, 0x200000); },
         "damaged CSO header"},
        {"index shift past 31", [](auto& b) { b[21] = 32; }, "damaged CSO header"},
        {"version 3", [](auto& b) { b[20] = 3; }, "CSO version 3 is not supported"},
        {"a disc too large for its index", [](auto& b) { store_le32(b, 12, 1); },
         "damaged CSO index"},
        {"the largest disc size",
         [](auto& b) {
             store_le32(b, 8, 0xFFFFFFFF);
             store_le32(b, 12, 0xFFFFFFFF);
         },
         "damaged CSO index"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = compressed();
        c.change(bytes);
        EXPECT_EQ(open_error(bytes), c.error) << c.what;
    }
    std::vector<uint8_t> zso = compressed({kZso, 1, 2048, 0, false});
    zso[20] = 2;
    EXPECT_EQ(open_error(zso, "x.zso"), "ZSO version 2 is not supported");
    zso[20] = 1;
    store_le32(zso, 16, 100);
    EXPECT_EQ(open_error(zso, "x.zso"), "damaged ZSO header");
}

TEST_F(CompressedDamage, IndexOutOfOrderOrOutsideTheFileIsRefused) {
    const std::vector<uint8_t> good = compressed();
    ASSERT_EQ(open_error(good), "");
    const uint64_t blocks = iso_.size() / 2048;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    const Case cases[] = {
        {"a block before the one in front of it",
         [](auto& b) { set_entry(b, 20, entry_at(b, 19) - 1); }},
        {"the first block inside the index", [](auto& b) { set_entry(b, 0, 24); }},
        {"the end past the file",
         [&](auto& b) { set_entry(b, blocks, static_cast<uint32_t>(b.size() + 1)); }},
        {"the file cut short", [](auto& b) { b.resize(b.size() - 1); }},
        {"the file cut inside the index", [](auto& b) { b.resize(kCompressedHeaderSize + 40); }},
        {"an index shift that moves the blocks out", [](auto& b) { b[21] = 8; }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.change(bytes);
        EXPECT_EQ(open_error(bytes), "damaged CSO index") << c.what;
    }
}

// The volume descriptor's block does not decompress: the open says which block, and so does
// one line on standard error.
TEST_F(CompressedDamage, DamagedBlockOfTheDescriptorFailsTheOpen) {
    std::vector<uint8_t> bytes = compressed();
    // 0xFF opens a deflate block of the reserved type, which no stream may hold.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(data_of(bytes, 16)), 4, uint8_t{0xFF});
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_error(bytes), "damaged CSO block 16");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[disc] damaged CSO block 16: the disc's bytes 0x8000-0x87FF cannot be read\n");
}

// A damaged block of a file: the disc opens, that file's reads fail with the reason, the others
// read, and the line on standard error comes once however often the block is read.
TEST_F(CompressedDamage, DamagedBlockOfAFileFailsItsReadsOnly) {
    for (const CompressOptions& options :
         {CompressOptions{kCso, 1, 2048, 0, false}, CompressOptions{kCso, 2, 2048, 0, true},
          CompressOptions{kZso, 1, 2048, 0, false}}) {
        std::vector<uint8_t> bytes = compressed(options);
        DiscImage iso;
        std::string error;
        test::write_file(temp_.path() / "made.iso", iso_);
        ASSERT_TRUE(iso.open(temp_.path() / "made.iso", error)) << error;
        // A block in the middle of a file that compresses (BOOT.BIN's bytes do not).
        const DiscEntry* zeros = iso.find("/PSP_GAME/USRDIR/DATA/ZEROS.DAT");
        ASSERT_NE(zeros, nullptr);
        const uint64_t block = zeros->extent + 3;
        ASSERT_EQ(entry_at(bytes, block) & kCompressedIndexFlag,
                  options.version == 2 && block % 2 == 1 ? kCompressedIndexFlag : 0u)
            << "the block is compressed";
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(data_of(bytes, block)), 8,
                    uint8_t{0xFF});
        const fs::path path = temp_.path() / (options.format == kZso ? "x.zso" : "x.cso");
        test::write_file(path, bytes);

        const std::string name = options.format == kZso ? "ZSO" : "CSO";
        DiscImage image;
        ASSERT_TRUE(image.open(path, error)) << error;
        testing::internal::CaptureStderr();
        std::vector<uint8_t> out;
        EXPECT_FALSE(image.read_file(*image.find("/PSP_GAME/USRDIR/DATA/ZEROS.DAT"), out));
        EXPECT_FALSE(image.read_file(*image.find("/PSP_GAME/USRDIR/DATA/ZEROS.DAT"), out));
        uint8_t bytes_read[16];
        EXPECT_FALSE(image.read_at(block * 2048 + 100, 10, bytes_read));
        EXPECT_TRUE(image.read_at((block + 1) * 2048, 10, bytes_read));
        EXPECT_TRUE(image.read_file(*image.find("/PSP_GAME/PARAM.SFO"), out));
        EXPECT_EQ(
            testing::internal::GetCapturedStderr(),
            "[disc] damaged " + name + " block " + std::to_string(block) + ": the disc's bytes 0x" +
                [&] {
                    char range[64];
                    std::snprintf(range, sizeof range, "%llX-0x%llX",
                                  static_cast<unsigned long long>(block * 2048),
                                  static_cast<unsigned long long>(block * 2048 + 2047));
                    return std::string(range);
                }() +
                " cannot be read\n")
            << name;
    }
}

// Blocks whose index entry no longer fits their data: flagged as stored but shorter than a block,
// or compressed data taken for the other kind.
TEST_F(CompressedDamage, BlockOfTheWrongKindIsDamaged) {
    std::vector<uint8_t> v1 = compressed();
    set_entry(v1, 16, entry_at(v1, 16) | kCompressedIndexFlag);
    EXPECT_EQ(open_error(v1), "damaged CSO block 16");

    std::vector<uint8_t> v2 = compressed({kCso, 2, 2048, 0, false});
    set_entry(v2, 16, entry_at(v2, 16) | kCompressedIndexFlag);  // deflate data read as LZ4
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_error(v2), "damaged CSO block 16");
    testing::internal::GetCapturedStderr();

    std::vector<uint8_t> zso = compressed({kZso, 1, 2048, 0, false});
    // The next block starts where this one does: no data at all.
    set_entry(zso, 17, entry_at(zso, 16));
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_error(zso, "x.zso"), "damaged ZSO block 16");
    testing::internal::GetCapturedStderr();
}

// The ISO checks and their texts hold for what a compressed image holds.
TEST_F(CompressedDamage, TheDiscChecksOfAnIsoApply) {
    EXPECT_EQ(open_error(test::compress_image(std::vector<uint8_t>(0x8800 - 1, 0), {})),
              "image too small for ISO9660");
    EXPECT_EQ(open_error(test::compress_image(std::vector<uint8_t>(0x10000, 0), {})),
              "no ISO9660 primary volume descriptor");
    EXPECT_EQ(open_error(test::compress_image({}, {kZso, 1, 2048, 0, false}), "x.zso"),
              "image too small for ISO9660");
    // A directory that points past the end of the disc.
    test::IsoWriter w;
    w.set_root(test::kFirstFreeSector, 0x10000);
    EXPECT_EQ(open_error(test::compress_image(w.bytes(), {})), "directory outside image");
}

TEST_F(CompressedDamage, OtherFilesOpenAsPlainImages) {
    // "CIS" alone is not the magic; a file that only starts like an ISO stays one.
    EXPECT_EQ(open_error({'C', 'I', 'S'}), "image too small for ISO9660");
    EXPECT_EQ(open_error(iso_, "plain.cso"), "");
    EXPECT_EQ(open_error({}, "empty.cso"), "image too small for ISO9660");
}

// Blocks are decompressed once while they stay among the last few read.
TEST_F(CompressedDamage, RecentBlocksAreKeptDecompressed) {
    test::write_file(temp_.path() / "x.cso", compressed());
    std::string error;
    std::unique_ptr<BlockSource> source = open_block_source(temp_.path() / "x.cso", error);
    ASSERT_NE(source, nullptr) << error;
    auto loads = [&] { return compressed_image_stats(*source)->blocks_decompressed; };
    ASSERT_TRUE(compressed_image_stats(*source).has_value());
    EXPECT_EQ(compressed_image_stats(*source)->blocks, iso_.size() / 2048);
    EXPECT_EQ(compressed_image_stats(*source)->block_size, 2048u);
    std::vector<uint8_t> out(3 * 2048);
    ASSERT_TRUE(source->read(20 * 2048 + 100, 2 * 2048, out.data()));  // blocks 20-22
    EXPECT_EQ(loads(), 3u);
    ASSERT_TRUE(source->read(21 * 2048, 10, out.data()));
    ASSERT_TRUE(source->read(20 * 2048, 3 * 2048, out.data()));
    EXPECT_EQ(loads(), 3u);
    for (uint64_t block = 30; block < 40; ++block)
        ASSERT_TRUE(source->read(block * 2048, 1, out.data()));
    EXPECT_EQ(loads(), 13u);
    ASSERT_TRUE(source->read(20 * 2048, 1, out.data()));
    EXPECT_EQ(loads(), 14u);

    test::write_file(temp_.path() / "x.iso", iso_);
    std::unique_ptr<BlockSource> plain = open_block_source(temp_.path() / "x.iso", error);
    ASSERT_NE(plain, nullptr) << error;
    EXPECT_FALSE(compressed_image_stats(*plain).has_value());
}

// Seeds of the compressed-image fuzzer: every form of a small disc, and damaged copies.
TEST(FuzzSeeds, CompressedImages) {
    const char* build = std::getenv("TESSARA_BUILD_DIR");
    if (build == nullptr) GTEST_SKIP() << "TESSARA_BUILD_DIR is not set";
    const fs::path seeds = fs::path(build) / "fuzz-seeds" / "cso";
    fs::create_directories(seeds);
    // Each run writes under its own name and renames, as two runs of this test may overlap.
    auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path part = seeds / ("." + name + "." + std::to_string(getpid()));
        test::write_file(part, bytes);
        fs::rename(part, seeds / name);
    };
    TempDir temp;
    std::string error;
    const fs::path source = temp.path() / "src";
    fs::create_directories(source / "PSP_GAME" / "SYSDIR");
    test::write_file(source / "PSP_GAME" / "PARAM.SFO", test::pattern(400, 1));
    test::write_file(source / "PSP_GAME" / "SYSDIR" / "BOOT.BIN", test::pattern(5000, 2));
    ASSERT_TRUE(test::run_xorriso({"--norock", "-no-pad"}, source, temp.path() / "x.iso", error))
        << error;
    const std::vector<uint8_t> iso = test::read_whole_file(temp.path() / "x.iso");
    for (const Form& form : kForms) {
        std::vector<uint8_t> bytes = test::compress_image(iso, form.options);
        put(form.name, bytes);
        if (form.options.shift == 0 && form.options.block_size == 2048) {
            std::vector<uint8_t> damaged = bytes;
            std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(data_of(damaged, 16)), 4,
                        uint8_t{0xFF});
            put(std::string(form.name) + "_damaged_block", damaged);
            damaged = bytes;
            set_entry(damaged, 17, entry_at(damaged, 17) ^ kCompressedIndexFlag);
            put(std::string(form.name) + "_flag_flipped", damaged);
        }
    }
    EXPECT_GE(std::distance(fs::directory_iterator(seeds), {}), 14);
}

}  // namespace
}  // namespace psp
