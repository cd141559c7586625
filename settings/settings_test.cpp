/*
 * Pins how settings text is read, written and saved, from single lines and number parsing to
 * damaged files, and how the interface language is chosen. Where a whole Settings is compared, a
 * line that changes the wrong field fails as well. edited_settings() and edited_bindings() supply
 * the changed values for the round trips. The SettingsFile fixture gives each test a folder of its
 * own, and TurkishUi puts the locale variables back afterwards. The last test writes files for the
 * fuzzer and is skipped unless an environment variable names the build folder.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace psp {
namespace {

namespace fs = std::filesystem;

// The binding lines themselves are pinned by the input tests.
const std::string kDefaultFile =
    "iso=\n"
    "scale=2\n"
    "res_scale=2\n"
    "lang=en\n"
    "nick=PSP\n"
    "volume=100\n"
    "filter=smooth\n"
    "integer=0\n"
    "textures=1\n"
    "upscale=0\n"
    "fullscreen=0\n"
    "renderer=gl\n"
    "mute=0\n"
    "show_launcher=1\n"
    "ui_language=0\n" +
    write_bindings(default_bindings());

// Every field differs from its default, so a key that is not written or not read back shows up in
// the round trips. A new field needs a line here to be covered. The numbers have to lie inside the
// ranges apply_line clamps to, or they would come back changed.
Settings edited_settings() {
    Settings s;
    s.iso = "/home/user/Games/tessara (eu).iso";
    // Bytes outside ASCII have to pass through unchanged, like the space and parentheses in the
    // path above.
    s.nick = "Ayşe";
    s.lang = 4;
    s.scale = 3;
    s.fullscreen = true;
    s.res_scale = 4;
    s.software = true;
    s.volume = 35;
    s.mute = true;
    s.filter = 3;
    s.integer = true;
    s.textures = false;
    s.upscale = true;
    s.show_launcher = false;
    s.ui_language = 2;
    return s;
}

BindingTable edited_bindings() {
    BindingTable t = default_bindings();
    assign_binding(t, 4, BindingColumn::Key, 'X');  // swaps Cross and Circle
    t[0].joy_button = 12;
    t[6].pad_button = 16;
    // Row 11 has all three columns cleared, with 0 for the key and -1 for the buttons, and that
    // has to survive the file too.
    t[11].key = 0;
    t[11].pad_button = -1;
    t[11].joy_button = -1;
    return t;
}

// Reads bytes without line ending conversion, so carriage returns stay visible to the comparisons.
// A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep test runs that overlap out of each other's
        // folders.
        dir_ = fs::temp_directory_path() /
               ("tessara-settings-" + std::to_string(::getpid()) + "-" + info->name());
        // A run that was killed before TearDown may have left a folder of the same name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path file() const { return dir_ / kSettingsFileName; }
    fs::path dir_;
};

// A row is a line and an edit of the default record. Lambdas without captures convert to the plain
// function pointer, which lets the edits stand in the table.
struct LineCase {
    const char* text;
    void (*expect)(Settings&);  // applied to the defaults; nullptr = the defaults stay
};

TEST(Settings, Lines) {
    // "scale= 3" gives 1 because the space ends the number before its first digit and the
    // resulting 0 is clamped up. "nick= Bob " keeps its spaces, as values are not trimmed.
    // "linear=00" is not the exact line "linear=0" and changes nothing. A nullptr row does not
    // prove that its line was ignored: "filter=blur" assigns 0, which the filter already holds.
    const LineCase cases[] = {
        {"scale=0", [](Settings& s) { s.scale = 1; }},
        {"scale=12", [](Settings& s) { s.scale = 8; }},
        {"scale=abc", [](Settings& s) { s.scale = 1; }},
        {"scale=5", [](Settings& s) { s.scale = 5; }},
        {"scale=3x", [](Settings& s) { s.scale = 3; }},
        {"scale= 3", [](Settings& s) { s.scale = 1; }},
        {"scale=99999999999999999999", [](Settings& s) { s.scale = 8; }},
        {"res_scale=0", [](Settings& s) { s.res_scale = 1; }},
        {"res_scale=4", [](Settings& s) { s.res_scale = 4; }},
        {"res_scale=5", [](Settings& s) { s.res_scale = 4; }},
        {"volume=-5", [](Settings& s) { s.volume = 0; }},
        {"volume=250", [](Settings& s) { s.volume = 100; }},
        {"volume=42", [](Settings& s) { s.volume = 42; }},
        {"volume=-99999999999999999999", [](Settings& s) { s.volume = 0; }},
        {"lang=JP", [](Settings& s) { s.lang = 0; }},
        {"lang=ja", [](Settings& s) { s.lang = 0; }},
        {"lang=pt", [](Settings& s) { s.lang = 1; }},
        {"lang=De", [](Settings& s) { s.lang = 4; }},
        {"lang=5", [](Settings& s) { s.lang = 5; }},
        {"lang=6", [](Settings& s) { s.lang = 1; }},
        {"lang=fr ", [](Settings& s) { s.lang = 1; }},
        {"renderer=Software", nullptr},
        {"renderer=software", [](Settings& s) { s.software = true; }},
        {"renderer=d3d11", nullptr},
        {"renderer=software ", nullptr},
        {"nick=", nullptr},
        {"nick=Bob", [](Settings& s) { s.nick = "Bob"; }},
        {"nick= Bob ", [](Settings& s) { s.nick = " Bob "; }},
        {"iso=/games/my disc.iso", [](Settings& s) { s.iso = "/games/my disc.iso"; }},
        {"iso=/x=y", [](Settings& s) { s.iso = "/x=y"; }},
        {"filter=crt", [](Settings& s) { s.filter = 3; }},
        {"filter=sharp", [](Settings& s) { s.filter = 1; }},
        {"filter=CRT", nullptr},
        {"filter=blur", nullptr},
        {"linear=0", [](Settings& s) { s.filter = 2; }},
        {"linear=1", nullptr},
        {"linear=00", nullptr},
        {"mute=yes", nullptr},
        {"mute=1", [](Settings& s) { s.mute = true; }},
        {"mute=-1", [](Settings& s) { s.mute = true; }},
        {"integer=7", [](Settings& s) { s.integer = true; }},
        {"upscale=1", [](Settings& s) { s.upscale = true; }},
        {"fullscreen=1", [](Settings& s) { s.fullscreen = true; }},
        {"textures=0", [](Settings& s) { s.textures = false; }},
        {"textures=no", [](Settings& s) { s.textures = false; }},
        {"show_launcher=0", [](Settings& s) { s.show_launcher = false; }},
        {"ui_language=2", [](Settings& s) { s.ui_language = 2; }},
        {"ui_language=7", [](Settings& s) { s.ui_language = 2; }},
        {"ui_language=-1", nullptr},
        {"Scale=3", nullptr},
        {"scale", nullptr},
        {"", nullptr},
        {"unknown=1", nullptr},
        // One trailing carriage return goes; the tests then see the plain value.
        {"scale=3\r", [](Settings& s) { s.scale = 3; }},
        {"renderer=software\r", [](Settings& s) { s.software = true; }},
        {"linear=0\r", [](Settings& s) { s.filter = 2; }},
        {"nick=Bob\r", [](Settings& s) { s.nick = "Bob"; }},
        {"nick=\r", nullptr},
        {"renderer=software\r\r", nullptr},
        // A value must fit on its line when saved again.
        {"iso=/a\r\rb\r", [](Settings& s) { s.iso = "/ab"; }},
        {"nick=\r\r", nullptr},
        // Later lines win.
        {"filter=crt\nlinear=0", [](Settings& s) { s.filter = 2; }},
        {"linear=0\nfilter=sharp", [](Settings& s) { s.filter = 1; }},
        {"scale=3\nscale=4\n", [](Settings& s) { s.scale = 4; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new table for each row, since parse_settings changes it in place and one row could
        // otherwise affect the next.
        BindingTable bindings = default_bindings();
        Settings expected;
        if (c.expect) c.expect(expected);
        EXPECT_EQ(parse_settings(c.text, bindings), expected);
        // Lines with unknown keys end up in parse_binding_line, which must leave the table alone.
        EXPECT_TRUE(same_bindings(bindings, default_bindings()));
    }
}

TEST(Settings, BindingLinesReachTheTable) {
    BindingTable bindings = default_bindings();
    // Also covers a carriage return and a trailing space after the value. key_r=M has no
    // counterpart in the expected table, so it must leave the default in place.
    const Settings s = parse_settings("key_cross=J\r\npad_up=none\njoy_l=32 \nkey_r=M\n", bindings);
    EXPECT_EQ(s, Settings{});
    BindingTable expected = default_bindings();
    expected[4].key = 'J';
    expected[0].pad_button = -1;
    // The file counts joystick buttons from 1 and the table from 0, so 32 becomes 31.
    expected[8].joy_button = 31;
    EXPECT_TRUE(same_bindings(bindings, expected));
}

TEST(Settings, ReadLeadingInt) {
    // The last digit matters at the limits: 2147483648 saturates to INT_MAX, while -2147483648 is
    // still exact. "--5" is 0 because one sign is taken and the second minus ends the number.
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"abc", 0},
        {" 5", 0},
        {"--5", 0},
        {"42", 42},
        {"-42", -42},
        {"+7", 7},
        {"007", 7},
        {"12ab", 12},
        {"3.9", 3},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"99999999999999999999999999", INT_MAX},
        {"-99999999999999999999999999", INT_MIN},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(read_leading_int(text), value) << text;
}

TEST(Settings, ParseLanguage) {
    // Letter case is ignored but spaces are not, so "JA" gives 0 and "ja " falls back to 1.
    const std::pair<const char*, int> cases[] = {
        {"ja", 0}, {"JA", 0}, {"jp", 0}, {"Jp", 0}, {"0", 0},  {"en", 1}, {"1", 1},
        {"fr", 2}, {"2", 2},  {"es", 3}, {"3", 3},  {"de", 4}, {"4", 4},  {"it", 5},
        {"IT", 5}, {"5", 5},  {"pt", 1}, {"", 1},   {"6", 1},  {"00", 1}, {"ja ", 1},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_language(text), value) << text;
}

TEST(Settings, FilterIndex) {
    // Unlike parse_language, this takes names in exact case and no digits, so "3" gives 0 and not
    // "crt".
    const std::pair<const char*, int> cases[] = {
        {"smooth", 0}, {"sharp", 1}, {"pixels", 2}, {"crt", 3},
        {"Crt", 0},    {"crt ", 0},  {"", 0},       {"3", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(filter_index(text), value) << text;
}

TEST(Settings, WrittenDefaults) {
    EXPECT_EQ(format_settings(Settings{}, default_bindings()), kDefaultFile);
    // 15 lines of settings and 36 of bindings. A new key changes this sum, kDefaultFile and the 51
    // further down.
    EXPECT_EQ(std::count(kDefaultFile.begin(), kDefaultFile.end(), '\n'), 15 + 36);
    // Pins the place where the bindings follow the last setting, which has to end with its own
    // line feed.
    EXPECT_NE(kDefaultFile.find("ui_language=0\nkey_up=Up\npad_up=D-pad up\n"), std::string::npos);
}

TEST(Settings, LinearZeroAloneGivesPixelsAndWritesEveryKey) {
    BindingTable bindings = default_bindings();
    const Settings s = parse_settings("linear=0\n", bindings);
    Settings expected;
    expected.filter = 2;
    EXPECT_EQ(s, expected);

    std::string file = kDefaultFile;
    // 13 is the length of "filter=smooth", so just that word pair is exchanged and the rest of the
    // file has to match the defaults.
    file.replace(file.find("filter=smooth"), 13, "filter=pixels");
    EXPECT_EQ(format_settings(s, bindings), file);
}

TEST(Settings, OutOfRangeRecordValuesWriteKnownWords) {
    Settings s;
    // One value above its table and one below. parse_settings stores neither, so they can only
    // come from code that sets the fields directly.
    s.lang = 9;
    s.filter = -1;
    const std::string text = format_settings(s, default_bindings());
    EXPECT_NE(text.find("\nlang=en\n"), std::string::npos);
    EXPECT_NE(text.find("\nfilter=smooth\n"), std::string::npos);
}

TEST(Settings, WrittenLinesLoseLineBreaksInsideValues) {
    Settings s;
    s.iso = "/games/\r\nx.iso\n";
    s.nick = "Ni\rck\n";
    const std::string text = format_settings(s, default_bindings());
    EXPECT_EQ(text.find("\r"), std::string::npos);
    // The same 15 + 36 lines as in the default file, so the breaks inside the two values added
    // none.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 51);
    EXPECT_TRUE(text.starts_with("iso=/games/x.iso\n"));
    EXPECT_NE(text.find("\nnick=Nick\n"), std::string::npos);
}

TEST(Settings, CrlfFileReadsLikeTheLfFile) {
    const std::string lf = format_settings(edited_settings(), edited_bindings());
    std::string crlf;
    for (char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    BindingTable from_lf = default_bindings();
    // Each parse needs its own table, or the second would start from the first one's result and
    // hide a line that was not read.
    BindingTable from_crlf = default_bindings();
    const Settings a = parse_settings(lf, from_lf);
    EXPECT_EQ(parse_settings(crlf, from_crlf), a);
    EXPECT_EQ(a, edited_settings());
    EXPECT_TRUE(same_bindings(from_crlf, from_lf));
    EXPECT_TRUE(same_bindings(from_lf, edited_bindings()));
}

TEST(Settings, LastLineWithoutLineFeedCounts) {
    BindingTable bindings = default_bindings();
    EXPECT_EQ(parse_settings("mute=1\nvolume=7", bindings).volume, 7);
}

TEST_F(SettingsFile, RoundTripThroughTheFile) {
    ASSERT_TRUE(save_settings(file(), edited_settings(), edited_bindings()));
    BindingTable bindings = default_bindings();
    EXPECT_EQ(load_settings(file(), bindings), edited_settings());
    EXPECT_TRUE(same_bindings(bindings, edited_bindings()));

    const std::string first = read_file(file());
    // Saving what was just loaded must give the same bytes, so that repeated saves do not drift.
    // The table is passed by reference, so save_settings sees it as load_settings left it.
    ASSERT_TRUE(save_settings(file(), load_settings(file(), bindings), bindings));
    EXPECT_EQ(read_file(file()), first);
}

TEST_F(SettingsFile, DefaultsRoundTrip) {
    ASSERT_TRUE(save_settings(file(), Settings{}, default_bindings()));
    EXPECT_EQ(read_file(file()), kDefaultFile);
    // Starting from edited bindings shows that the file's lines restore the defaults, which a
    // default table could not show.
    BindingTable bindings = edited_bindings();
    EXPECT_EQ(load_settings(file(), bindings), Settings{});
    EXPECT_TRUE(same_bindings(bindings, default_bindings()));
}

TEST_F(SettingsFile, MissingOrUnreadableFileGivesDefaults) {
    // The first path does not exist and the second is a folder, which cannot be read as a file.
    for (const fs::path& path : {file(), dir_}) {
        BindingTable bindings = edited_bindings();
        EXPECT_EQ(load_settings(path, bindings), Settings{}) << path;
        // Without a readable file the caller's bindings stay as they were and are not reset to the
        // defaults.
        EXPECT_TRUE(same_bindings(bindings, edited_bindings()));
    }
}

TEST_F(SettingsFile, DamagedFileKeepsWhatCanBeRead) {
    using namespace std::string_literals;
    // The s suffix keeps the length of the literal; as a plain C string it would end at the zero
    // byte.
    std::string text = "\x00\xff\xfe garbage\n"s;
    text += "scale=4\n";
    // The zero byte inside the key keeps it from matching "volume=", so the 5 is not taken.
    text += "vol\x00ume=5\n"s;
    text += "key_cross=\xc3\x28\n";
    text += "volume=";  // cut off
    write_file(file(), text);
    BindingTable bindings = default_bindings();
    Settings expected;
    expected.scale = 4;
    // The cut line still matches its key, and with no digits it reads as 0 instead of leaving the
    // default 100.
    expected.volume = 0;
    EXPECT_EQ(load_settings(file(), bindings), expected);
    EXPECT_TRUE(same_bindings(bindings, default_bindings()));
}

TEST_F(SettingsFile, OversizedFileDropsItsCutLine) {
    const size_t limit = size_t{1} << 20;
    std::string text = "volume=50\n";
    // The 9 is this line feed plus the 8 characters of "volume=7", so the text comes out exactly
    // at the limit.
    text += std::string(limit - text.size() - 9, 'x') + "\n";
    text += "volume=7";  // ends exactly at the limit; the line goes on with "5\n"
    ASSERT_EQ(text.size(), limit);
    text += "5\nscale=3\n";
    write_file(file(), text);
    BindingTable bindings = default_bindings();
    const Settings s = load_settings(file(), bindings);
    // Read as it stands, the cut line would give 7 where the file says 75. It is dropped, so the
    // 50 from the first line holds.
    EXPECT_EQ(s.volume, 50);
    // "scale=3" lies beyond the limit, so the default stays.
    EXPECT_EQ(s.scale, 2);
}

TEST_F(SettingsFile, SaveReplacesTheFileAndLeavesNothingBeside) {
    // The old content differs from the new, so anything left of it fails the comparison below.
    write_file(file(), std::string(10000, 'x'));
    ::chmod(file().c_str(), 0600);
    ASSERT_TRUE(save_settings(file(), Settings{}, default_bindings()));
    EXPECT_EQ(read_file(file()), kDefaultFile);
    // The save puts a new file in place of the old one, and that file has to end up with the mode
    // 0600 set above.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
    // A second entry would be a temporary file left behind by the save.
    EXPECT_EQ(entries, 1);
}

TEST_F(SettingsFile, SaveIntoAMissingFolderFails) {
    EXPECT_FALSE(
        save_settings(dir_ / "absent" / kSettingsFileName, Settings{}, default_bindings()));
    // Saving does not create folders; the caller has to do that first.
    EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

TEST_F(SettingsFile, SaveOverADirectoryFailsAndCleansUp) {
    // A folder under the file's name cannot be replaced by a file, so the save fails at its last
    // step.
    fs::create_directory(file());
    EXPECT_FALSE(save_settings(file(), Settings{}, default_bindings()));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
    // Just the folder itself remains, so the file written beside it was removed after the failure.
    EXPECT_EQ(entries, 1);
}

class TurkishUi : public ::testing::Test {
  protected:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    void SetUp() override {
        for (size_t i = 0; i < 3; ++i) {
            const char* value = std::getenv(kNames[i]);
            // Copied into a string because the pointer from getenv may become invalid once set()
            // changes the variable. An unset variable is kept apart from an empty one so that it
            // can be restored as unset.
            saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    void TearDown() override { set({saved_[0], saved_[1], saved_[2]}); }
    static void set(const std::array<std::optional<std::string>, 3>& values) {
        for (size_t i = 0; i < 3; ++i) {
            if (values[i]) {
                ::setenv(kNames[i], values[i]->c_str(), 1);
            } else {
                ::unsetenv(kNames[i]);
            }
        }
    }
    std::array<std::optional<std::string>, 3> saved_;
};

TEST_F(TurkishUi, Decision) {
    using V = std::optional<std::string>;
    const V unset;
    struct Case {
        int ui_language;
        std::array<V, 3> env;  // LC_ALL, LC_MESSAGES, LANG
        bool turkish;
    };
    // With ui_language 0 the first variable that is not empty decides: an English LC_ALL hides the
    // Turkish values after it, while an empty one is passed over. "trk" is not Turkish because the
    // whole part before a separator is compared. Values other than 0 and 2 do not look at the
    // environment.
    const Case cases[] = {
        {2, {unset, unset, V("en_US.UTF-8")}, true},
        {1, {V("tr_TR.UTF-8"), unset, unset}, false},
        {3, {V("tr_TR.UTF-8"), unset, unset}, false},
        {-1, {V("tr_TR.UTF-8"), unset, unset}, false},
        {0, {unset, unset, unset}, false},
        {0, {V("tr_TR.UTF-8"), V("en_US"), V("en_US")}, true},
        {0, {V("en_US.UTF-8"), V("tr_TR"), V("tr_TR")}, false},
        {0, {V(""), V("tr_TR"), V("en_US")}, true},
        {0, {V(""), V(""), V("tr")}, true},
        {0, {unset, unset, V("tr@latin")}, true},
        {0, {unset, unset, V("TR_tr")}, true},
        {0, {unset, unset, V("trk")}, false},
        {0, {unset, unset, V("C")}, false},
        {0, {unset, unset, V("")}, false},
    };
    for (const auto& c : cases) {
        set(c.env);
        EXPECT_EQ(use_turkish_ui(c.ui_language), c.turkish)
            << c.ui_language << " " << c.env[0].value_or("-") << " " << c.env[1].value_or("-")
            << " " << c.env[2].value_or("-");
    }
}

// Writes the fuzzer's starting corpus: the default file and a few edited ones.
TEST(SettingsFuzzSeeds, Write) {
    const char* build_dir = std::getenv("TESSARA_BUILD_DIR");
    if (build_dir == nullptr) GTEST_SKIP() << "TESSARA_BUILD_DIR is not set";
    const fs::path seeds = fs::path(build_dir) / "fuzz-seeds" / "settings";
    fs::create_directories(seeds);

    const std::string edited = format_settings(edited_settings(), edited_bindings());
    std::string crlf;
    for (char c : edited) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // The edited files come from format_settings and so follow changes to the format. The odd
    // values reach the clamps and fallbacks that a written file would not.
    const std::pair<const char*, std::string> files[] = {
        {"default.ini", kDefaultFile},
        {"edited.ini", edited},
        {"crlf.ini", crlf},
        {"linear.ini", "linear=0\n"},
        {"odd-values.ini",
         "scale=99999999999\nvolume=-5\nlang=JP\nrenderer=Software\nnick=\nmute=yes\n"
         "ui_language=9\nkey_cross=Key 0x0a\nkey_circle=M\njoy_l=33\njoy_r=1\npad_l=-\n"
         "key_up=none\npad_down=RT \r\n"},
    };
    for (const auto& [name, text] : files) {
        write_file(seeds / name, text);
        // write_file reports no failure, so reading back is what shows that the seed was stored.
        EXPECT_EQ(read_file(seeds / name), text) << name;
    }
}

}  // namespace
}  // namespace psp
