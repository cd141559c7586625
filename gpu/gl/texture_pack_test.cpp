/*
 * Tests texture naming, folder scanning, lookup and dumping with real files. The fixture gives
 * each of its tests a fresh temporary folder and removes it afterwards, so no test sees another's
 * files. Replacement pictures are written with the PNG writer directly, and dumps are read back
 * with read_png_picture, because load skips dump folders.
 */
#include "gpu/gl/texture_pack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "formats/png_writer.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

class TexturePackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessara-pack-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so pattern holds the real folder name
        // only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    void write_picture(const fs::path& path, const std::vector<uint32_t>& pixels, int width,
                       int height) const {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(
            write_png_file(path, width, height, reinterpret_cast<const uint8_t*>(pixels.data())));
    }

    fs::path folder_;
};

TEST(TextureName, TransparentTexelsDoNotChangeIt) {
    const std::vector<uint32_t> a = {0xFF112233, 0x00FFFFFF, 0x80000000, 0xFF000000};
    const std::vector<uint32_t> b = {0xFF112233, 0x00123456, 0x80000000, 0xFF000000};
    // With alpha 1 the second texel is no longer below 0x1000000, so it is hashed whole; in a and
    // b it counts as 0.
    const std::vector<uint32_t> c = {0xFF112233, 0x01FFFFFF, 0x80000000, 0xFF000000};
    EXPECT_EQ(texture_name(a.data(), 2, 2), texture_name(b.data(), 2, 2));
    EXPECT_NE(texture_name(a.data(), 2, 2), texture_name(c.data(), 2, 2));
    // The texels and so the hash are equal; only the size at the end tells these names apart.
    EXPECT_NE(texture_name(a.data(), 2, 2), texture_name(a.data(), 4, 1));
    const std::string name = texture_name(a.data(), 2, 2);
    ASSERT_EQ(name.size(), 20u);
    EXPECT_EQ(name.substr(16), "_2x2");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
}

TEST_F(TexturePackTest, ScanSkipsDumpFoldersAndMatchesNamesExactly) {
    const std::vector<uint32_t> red(4, 0xFF0000FF);
    write_picture(folder_ / "a" / "00000000000000ab_2x2.PNG", red, 2, 2);
    write_picture(folder_ / "00000000000000CD_2x2.png", red, 2, 2);
    write_picture(folder_ / "dump" / "00000000000000ef_2x2.png", red, 2, 2);
    std::ofstream(folder_ / "notes.txt") << "not a picture";
    TexturePack pack;
    EXPECT_EQ(pack.load(folder_), 2u);
    const std::optional<TexturePicture> found = pack.find("00000000000000ab_2x2");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->width, 2u);
    EXPECT_EQ(found->pixels, red);
    // The file's stem ends in capital CD, and the lookup compares case exactly.
    EXPECT_FALSE(pack.find("00000000000000cd_2x2"));
    EXPECT_FALSE(pack.find("00000000000000ef_2x2"));
    // load clears the names of the earlier scan before it opens the folder, so a failure leaves
    // the pack empty.
    EXPECT_EQ(pack.load(folder_ / "missing"), 0u);
    EXPECT_TRUE(pack.empty());
}

TEST_F(TexturePackTest, UnreadableReplacementIsDroppedAfterOneTry) {
    std::ofstream(folder_ / "0000000000000001_1x1.png") << "broken";
    TexturePack pack;
    // The broken file is counted because load goes by the extension and opens nothing.
    ASSERT_EQ(pack.load(folder_), 1u);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pack.find("0000000000000001_1x1"));
    EXPECT_FALSE(pack.find("0000000000000001_1x1"));
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text,
              "[textures] cannot read " + (folder_ / "0000000000000001_1x1.png").string() + "\n");
    EXPECT_TRUE(pack.empty());
}

TEST_F(TexturePackTest, DumpWritesEachNameOnceAndKeepsExistingFiles) {
    const std::vector<uint32_t> green(4, 0xFF00FF00), blue(4, 0xFFFF0000);
    TexturePack pack;
    pack.enable_dump(folder_);
    ASSERT_TRUE(fs::is_directory(folder_ / "dump"));
    pack.dump("n_2x2", green.data(), 2, 2);
    pack.dump("n_2x2", blue.data(), 2, 2);
    std::optional<TexturePicture> written = read_png_picture(folder_ / "dump" / "n_2x2.png");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->pixels, green);

    // Another run finds the file and leaves it alone.
    TexturePack next;
    next.enable_dump(folder_);
    // This pack's own record of dumped names is empty, so here the check for an existing file is
    // what keeps the green picture.
    next.dump("n_2x2", blue.data(), 2, 2);
    written = read_png_picture(folder_ / "dump" / "n_2x2.png");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->pixels, green);
}

}  // namespace
}  // namespace psp
