/*
 * Checks the icon code at three levels: the drawn icon by single pixels, the decoder by a round
 * trip and refused inputs, and the choice between the two on real disc images. The disc cases tell
 * the sources apart by width, 144 for the disc's picture and 64 for the built-in one.
 */
#include "app/icon.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/program_fixture.h"
#include "formats/png_writer.h"

namespace psp {
namespace {

uint8_t alpha_at(const IconPicture& icon, int x, int y) {
    // Alpha is the fourth byte of a pixel, hence the + 3; the coordinates are not checked.
    return icon.rgba[static_cast<size_t>((y * icon.width + x) * 4 + 3)];
}

TEST(Icon, BuiltInIconIsARoundedSquareWithItsLetter) {
    const IconPicture icon = builtin_icon();
    ASSERT_EQ(icon.width, 64);
    ASSERT_EQ(icon.height, 64);
    EXPECT_EQ(alpha_at(icon, 0, 0), 0) << "the corners are transparent";
    EXPECT_EQ(alpha_at(icon, 63, 63), 0);
    EXPECT_EQ(alpha_at(icon, 32, 0), 255);
    EXPECT_EQ(alpha_at(icon, 0, 32), 255);
    // Column 32, row 16 lies in the bar of the letter, which covers rows 14 to 22.
    const uint8_t* letter = &icon.rgba[(16 * 64 + 32) * 4];
    EXPECT_EQ(letter[0] + letter[1] + letter[2], 3 * 255);
}

TEST(Icon, PngsAreDecodedAndAnythingElseIsRefused) {
    std::vector<uint8_t> pixels(144 * 80 * 4);
    // The bytes wrap at 256 and differ between neighbouring channels, alpha included, so swapped
    // channels or rows would show in the comparison.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> png = encode_png(144, 80, pixels.data());
    const std::optional<IconPicture> icon = decode_icon_png(png);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 144);
    EXPECT_EQ(icon->height, 80);
    EXPECT_EQ(icon->rgba, pixels);

    // One pixel wider than kMaxIconSide: a well-formed PNG that only the size limit refuses.
    std::vector<uint8_t> huge(1025 * 4 * 2);
    const std::vector<uint8_t> wide = encode_png(1025, 2, huge.data());
    const std::vector<uint8_t> cut(png.begin(),
                                   png.begin() + static_cast<ptrdiff_t>(png.size() / 2));
    const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'};
    for (const std::vector<uint8_t>* bad : {&wide, &cut, &text}) {
        EXPECT_FALSE(decode_icon_png(*bad).has_value()) << bad->size();
    }
    EXPECT_FALSE(decode_icon_png({}).has_value());
}

// A disc with PSP_GAME/ICON0.PNG holding `icon` (none when empty), made by xorriso.
std::filesystem::path disc_with_icon(const std::filesystem::path& folder,
                                     const std::vector<uint8_t>& icon) {
    const std::filesystem::path src = folder / "src";
    std::filesystem::create_directories(src / "PSP_GAME");
    // Written in every case, so PSP_GAME has a file in it even when there is no icon. The stream
    // is a temporary that closes at the end of the statement, so the data is on disk before the
    // image is made.
    std::ofstream(src / "PSP_GAME" / "PARAM.SFO") << "x";
    if (!icon.empty()) {
        std::ofstream(src / "PSP_GAME" / "ICON0.PNG", std::ios::binary)
            .write(reinterpret_cast<const char*>(icon.data()),
                   static_cast<std::streamsize>(icon.size()));
    }
    const std::filesystem::path image = folder / "icon.iso";
    test::make_image(src, image);
    return image;
}

TEST(Icon, TheDiscsIconOrTheBuiltInOne) {
    std::vector<uint8_t> pixels(144 * 80 * 4, 0x80);
    const std::vector<uint8_t> png = encode_png(144, 80, pixels.data());
    // The PNG signature and header chunk take 8 + 25 = 33 bytes, so 40 bytes keep a valid header
    // announcing 144 x 80 but no pixel data. The decoder has to fail on the contents rather than
    // on the file type.
    const std::vector<uint8_t> broken(png.begin(), png.begin() + 40);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int width;
    };
    const Case cases[] = {{"ICON0.PNG", png, 144}, {"none", {}, 64}, {"broken", broken, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The process id keeps parallel runs apart. The case name is needed as well, since "none"
        // and "broken" share the width 64.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            ("tessara-icon-" + std::to_string(::getpid()) + "-" + std::to_string(c.width) + c.what);
        DiscImage disc;
        std::string error;
        ASSERT_TRUE(disc.open(disc_with_icon(folder, c.file), error)) << error;
        const IconPicture icon = game_icon(disc);
        EXPECT_EQ(icon.width, c.width);
        // Comparing the pixels shows that the picture really came from the disc; for the fallback
        // cases the width is enough.
        if (c.width == 144) {
            EXPECT_EQ(icon.rgba, pixels);
        }
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
}  // namespace psp
