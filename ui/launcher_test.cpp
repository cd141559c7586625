// The launcher on Qt's offscreen platform: its texts, defaults, disc messages, the settings it
// reads back and saves, and the rebuild in another language.
#include "ui/launcher.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <string>

#include "disc/iso_test_image.h"
#include "formats/sfo.h"
#include "input/bindings.h"
#include "ui/disc_check.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

// Both values double as positions in the window's ui_language list: the rebuild test selects index
// kTurkish and expects the setting to become 2. Reordering that list breaks it.
constexpr int kEnglish = 1;
constexpr int kTurkish = 2;

// A disc image with a PARAM.SFO of the given id and title and a BOOT.BIN.
fs::path make_disc(const fs::path& folder, const std::string& id, const std::string& title) {
    // The id is part of the source folder and the image name, so one test can make several discs
    // in the same folder without mixing their files.
    const fs::path src = folder / ("src_" + id);
    fs::create_directories(src / "PSP_GAME" / "SYSDIR");
    test::write_file(src / "PSP_GAME" / "PARAM.SFO",
                     build_sfo({sfo_text("DISC_ID", id, 16), sfo_text("TITLE", title, 128)}));
    test::write_file(src / "PSP_GAME" / "SYSDIR" / "BOOT.BIN", test::pattern(64, 1));
    const fs::path image = folder / (id + ".iso");
    std::string error;
    // An EXPECT, since gtest's ASSERT macros need a function returning void. The path is returned
    // even when the image could not be made, and the failure then shows the tool's error text.
    EXPECT_TRUE(test::run_xorriso({}, src, image, error)) << error;
    return image;
}

// Fixture that replaces the window's outside services with fakes. Input goes in through chosen_,
// the folder to be opened comes back in opened_, and files stay below dir_.
class LauncherTest : public ::testing::Test {
  protected:
    LauncherServices services() {
        LauncherServices s;
        s.data_folder = dir_.path();
        // Reads chosen_ when the button is clicked, not when the window is built, so a test can
        // change the answer between clicks. The lambda holds the fixture's pointer, so windows
        // must not outlive the test body.
        s.choose_file = [this](QWidget*, bool, const std::string&) { return chosen_; };
        s.open_folder = [this](const fs::path& folder) { opened_ = folder; };
        s.controls_dialog = [](QWidget*, bool) {};
        // A sampler that does nothing still counts as set. An empty one would make PadNavigation
        // fall back to poll_pads, and a real pad could then press keys during a test.
        s.pads = [](InputSample&) {};
        return s;
    }
    // Finds a control by its type and Qt object name, so these names must stay the same in both
    // languages and when the window's code changes. The type has to fit too: asking for a QLabel
    // does not find a QLineEdit.
    template <typename T>
    static T* child(QWidget& window, const char* name) {
        T* found = window.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    test::TempDir dir_;
    // What the fake file picker returns; empty stands for a cancelled choice.
    std::string chosen_;
    fs::path opened_;
};

TEST_F(LauncherTest, TextsInBothLanguages) {
    struct Case {
        int ui_language;
        const char* title;
        const char* play;
        const char* quit;
        const char* tab2;
        const char* message;
    };
    const Case cases[] = {
        {kEnglish, "Tessara - Settings", "Play", "Quit", "Sound and controls",
         "Choose your Tessara disc image (.iso), made from your own UMD."},
        {kTurkish, "Tessara - Ayarlar", "Oyna", "Çıkış", "Ses ve tuşlar",
         "Kendi UMD'nizden çıkardığınız Tessara disk görüntüsünü (.iso) seçin."},
    };
    // Each round builds a fresh state and window, because the texts are fixed when the window is
    // built. No image is set, so disc_message shows the request to choose one.
    for (const Case& c : cases) {
        LauncherState state;
        state.settings.ui_language = c.ui_language;
        LauncherWindow window(state, services());
        EXPECT_EQ(window.windowTitle().toStdString(), c.title);
        EXPECT_EQ(child<QPushButton>(window, "play")->text().toStdString(), c.play);
        EXPECT_EQ(child<QPushButton>(window, "quit")->text().toStdString(), c.quit);
        EXPECT_EQ(child<QPushButton>(window, "tab2")->text().toStdString(), c.tab2);
        EXPECT_EQ(child<QLabel>(window, "disc_message")->text().toStdString(), c.message);
        // Entry 3 must read 30, so the list climbs in tens from zero. Turkish puts the percent
        // sign before the number, which is why the expected text depends on the language.
        EXPECT_EQ(child<QComboBox>(window, "volume")->itemText(3).toStdString(),
                  c.ui_language == kTurkish ? "%30" : "30%");
    }
}

// Checks both directions: settings into controls when the window is built, then controls into
// settings through read_back(). The values differ from plain list positions where a conversion is
// involved.
TEST_F(LauncherTest, ControlsShowTheSettings) {
    LauncherState state;
    state.settings.ui_language = kEnglish;
    // Lies between two entries on purpose: 45 must be shown as 50%, the upper neighbour.
    state.settings.volume = 45;
    // Code 4 stands at index 2 of kGameLanguageCodes, so the list must show its third entry,
    // Deutsch. A list that used the code as its index would show another language.
    state.settings.lang = 4;
    state.settings.scale = 3;
    state.settings.res_scale = 4;
    state.settings.filter = 3;
    state.settings.software = true;
    state.settings.mute = true;
    state.settings.textures = false;
    LauncherWindow window(state, services());
    EXPECT_EQ(child<QComboBox>(window, "volume")->currentText().toStdString(), "50%");
    EXPECT_EQ(child<QComboBox>(window, "game_language")->currentText().toStdString(), "Deutsch");
    // Scale 3 multiplies the PSP's 480 × 272 screen: 3 × 480 = 1440 and 3 × 272 = 816.
    EXPECT_EQ(child<QComboBox>(window, "window_size")->currentText().toStdString(), "1440 × 816");
    // The resolution list starts at scale 1, so res_scale 4 is index 3. The filter below is used
    // as the index directly, so 3 stays 3.
    EXPECT_EQ(child<QComboBox>(window, "resolution")->currentIndex(), 3);
    EXPECT_EQ(child<QComboBox>(window, "filter")->currentIndex(), 3);
    EXPECT_EQ(child<QComboBox>(window, "renderer")->currentIndex(), 1);
    EXPECT_TRUE(child<QCheckBox>(window, "mute")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(window, "textures")->isChecked());
    EXPECT_EQ(child<QLabel>(window, "font_note")->text().toStdString(),
              "Menu text: a system font. For the PSP's own one, see README.");

    child<QLineEdit>(window, "nickname")->clear();
    // Index 5 is the last entry of kGameLanguageCodes, whose code is 0.
    child<QComboBox>(window, "game_language")->setCurrentIndex(5);
    window.read_back();
    // The entry on show is what gets stored, so the 45 set above comes back as 50 although nobody
    // touched the list.
    EXPECT_EQ(state.settings.volume, 50);
    EXPECT_EQ(state.settings.nick, "PSP");  // an empty field keeps the nickname
    EXPECT_EQ(state.settings.lang, 0);      // Japanese
    EXPECT_EQ(state.settings.scale, 3);
    EXPECT_TRUE(state.settings.software);
}

TEST_F(LauncherTest, FontNoteNamesThePspsOwnFont) {
    // The font file must be in place before the window is built, since the note is read straight
    // after. Its content is only 16 pattern bytes, so the note cannot depend on a font that really
    // loads.
    fs::create_directories(dir_.path() / "flash0" / "font");
    test::write_file(dir_.path() / "flash0" / "font" / "jpn0.pgf", test::pattern(16, 2));
    LauncherState state;
    state.settings.ui_language = kTurkish;
    LauncherWindow window(state, services());
    EXPECT_EQ(child<QLabel>(window, "font_note")->text().toStdString(),
              "Menü yazıları: PSP'nin kendi yazı tipi");
}

TEST_F(LauncherTest, DiscMessagesAndPlay) {
    const fs::path other = make_disc(dir_.path(), "ULES00001", "Another Game");
    const fs::path tested = make_disc(dir_.path(), "UCXS07310", "Tessara");
    const fs::path release = make_disc(dir_.path(), "UCUS98765", "TESSARA");
    const fs::path not_psp = dir_.path() / "plain.iso";
    test::write_file(not_psp, test::pattern(4096, 3));
    // play is compared with the Play button's enabled state, green with tested_release. They are
    // separate because an untested release may be played without counting as tested.
    struct Case {
        std::string path;
        const char* english;
        const char* turkish;
        bool play;
        bool green;
    };
    // Runs from a missing file through a file that is no disc and a different game to two accepted
    // discs. The last one has an untested id and its title in capitals, yet still counts as
    // Tessara: play is true, green false.
    const Case cases[] = {
        {(dir_.path() / "gone.iso").string(),
         "⚠ The disc image is no longer there. Please choose it again.",
         "⚠ Disk görüntüsü artık yerinde değil. Lütfen yeniden seçin.", false, false},
        {not_psp.string(),
         "⚠ This is not a PSP disc image. Compressed images (.cso) must be turned into .iso first.",
         "⚠ Bu bir PSP disk görüntüsü değil. Sıkıştırılmış (.cso) dosyalar önce .iso'ya "
         "çevrilmeli.",
         false, false},
        {other.string(), "⚠ This is another game: Another Game (ULES00001)",
         "⚠ Bu başka bir oyun: Another Game (ULES00001)", false, false},
        {tested.string(), "✓ Tessara, European release (UCXS07310)",
         "✓ Tessara, Avrupa sürümü (UCXS07310)", true, true},
        {release.string(),
         "⚠ Tessara, another release (UCUS98765). Only the European one (UCXS07310) has been "
         "tested.",
         "⚠ Tessara, başka bir sürüm (UCUS98765). Yalnızca Avrupa sürümü (UCXS07310) denendi.",
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The Turkish text is taken from check_disc directly and the English one from the window,
        // so one pass covers both languages and the way the message reaches the label.
        EXPECT_EQ(check_disc(c.path, true).message, c.turkish);
        LauncherState state;
        state.settings.ui_language = kEnglish;
        state.settings.iso = c.path;
        LauncherWindow window(state, services());
        EXPECT_EQ(child<QLabel>(window, "disc_message")->text().toStdString(), c.english);
        EXPECT_EQ(child<QPushButton>(window, "play")->isEnabled(), c.play);
        EXPECT_EQ(window.disc().tested_release, c.green);
        EXPECT_EQ(child<QLineEdit>(window, "disc_path")->text().toStdString(), c.path);
    }
}

TEST_F(LauncherTest, ChoosingAnImageChecksItAndCancelKeepsThePath) {
    const fs::path tested = make_disc(dir_.path(), "UCXS07310", "Tessara");
    LauncherState state;
    state.settings.ui_language = kEnglish;
    LauncherWindow window(state, services());
    QPushButton* choose = child<QPushButton>(window, "choose");
    chosen_ = tested.string();
    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_EQ(state.settings.iso, tested.string());
    EXPECT_TRUE(child<QPushButton>(window, "play")->isEnabled());
    // The second click must leave both the path and the state as the first click set them.
    chosen_.clear();  // cancelled
    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_EQ(state.settings.iso, tested.string());
}

TEST_F(LauncherTest, OpenSaveFolderMakesIt) {
    LauncherState state;
    LauncherWindow window(state, services());
    // The folder does not exist in the fresh directory, so the click has to create the whole path
    // before handing it to open_folder.
    QTest::mouseClick(child<QPushButton>(window, "save_folder"), Qt::LeftButton);
    EXPECT_EQ(opened_, dir_.path() / "memstick" / "PSP" / "SAVEDATA");
    EXPECT_TRUE(fs::is_directory(opened_));
}

TEST_F(LauncherTest, LanguageChangeRebuildsOnTheSameTabWithTheEditsKept) {
    LauncherState state;
    state.settings.ui_language = kEnglish;
    LauncherWindow window(state, services());
    window.show_tab(1);
    child<QLineEdit>(window, "nickname")->setText("Ayşe");
    child<QCheckBox>(window, "integer")->setChecked(true);
    // The index change is signalled within this call, and no event loop runs here. The result and
    // the state can therefore be checked on the next lines only if the window reacts at once.
    child<QComboBox>(window, "ui_language")->setCurrentIndex(kTurkish);
    EXPECT_EQ(window.result(), kLauncherRebuild);
    EXPECT_EQ(state.settings.ui_language, kTurkish);
    EXPECT_EQ(state.settings.nick, "Ayşe");
    EXPECT_EQ(state.tab, 1);

    // Built from the same state, as after a real language change. Whatever the first window did
    // not read back into the state would be lost here.
    LauncherWindow rebuilt(state, services());
    EXPECT_EQ(rebuilt.windowTitle().toStdString(), "Tessara - Ayarlar");
    EXPECT_TRUE(child<QPushButton>(rebuilt, "tab1")->isChecked());
    EXPECT_EQ(child<QLineEdit>(rebuilt, "nickname")->text().toStdString(), "Ayşe");
    EXPECT_TRUE(child<QCheckBox>(rebuilt, "integer")->isChecked());
}

// Presses a button of the launcher once its window runs.
void click_when_open(const char* name) {
    // Must be called before run_launcher, which blocks until the window closes. The zero timer
    // fires only once an event loop runs, and by then the dialog is the active modal widget.
    QTimer::singleShot(0, [name] {
        QWidget* window = QApplication::activeModalWidget();
        ASSERT_NE(window, nullptr);
        QTest::mouseClick(window->findChild<QPushButton*>(name), Qt::LeftButton);
    });
}

TEST_F(LauncherTest, PlaySavesTheSettingsAndQuitSavesNothing) {
    const fs::path tested = make_disc(dir_.path(), "UCXS07310", "Tessara");
    const fs::path ini = dir_.path() / "tessara.ini";
    Settings settings;
    settings.ui_language = kEnglish;
    // Play is enabled only for an accepted disc. Without one the later click would do nothing and
    // run_launcher would keep waiting.
    settings.iso = tested.string();
    settings.volume = 70;

    // Quit comes first, while no settings file exists; after Play the file's absence could no
    // longer be checked.
    click_when_open("quit");
    EXPECT_FALSE(run_launcher(settings, ini, services()));
    EXPECT_FALSE(fs::exists(ini));

    click_when_open("play");
    ASSERT_TRUE(run_launcher(settings, ini, services()));
    BindingTable bindings = default_bindings();
    const Settings saved = load_settings(ini, bindings);
    // run_launcher takes the settings by reference, so this compares the file with the values as
    // the window left them. The volume of 70 is an entry of the list and passes through unrounded.
    EXPECT_EQ(saved, settings);
    EXPECT_EQ(saved.volume, 70);
    EXPECT_EQ(saved.iso, tested.string());
}

TEST_F(LauncherTest, PlayIsRefusedWithoutTheGame) {
    LauncherState state;
    state.settings.iso = (dir_.path() / "gone.iso").string();
    LauncherWindow window(state, services());
    QPushButton* play = child<QPushButton>(window, "play");
    EXPECT_FALSE(play->isEnabled());
    // Return normally clicks a dialog's default button, so the key must not get round the disabled
    // Play. A new dialog's result is Rejected and changes to Accepted only if it was accepted.
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_NE(window.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace psp
