/*
 * Shows the settings window and, on Play, hands the chosen values to the caller and saves them
 * with the button bindings. One LauncherState lives across windows: each LauncherWindow builds its
 * pages, fills its fields from that state, and reads them back on Play or on a change of language.
 * A change of language ends the window with kLauncherRebuild, and run_launcher opens a new one on
 * the same state. The check of the disc image decides whether Play is enabled. dump_launcher draws
 * the same window off screen and writes a picture of each tab.
 */
#include "ui/launcher.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "formats/png_writer.h"
#include "input/bindings.h"
#include "platform/program_dir.h"
#include "ui/controls_dialog.h"
#include "ui/qt_host.h"
#include "ui/ui_text.h"

namespace psp {
namespace {

// Counted in QString's UTF-16 units, not bytes: "ş" is one unit but takes two bytes once stored as
// UTF-8.
constexpr int kNicknameLimit = 32;
// Larger than the limit of the field, so the cut in read_back does not shorten what the field can
// hold.
constexpr int kNicknameReadLimit = 63;
// Steps of ten from 0 to 100 percent, both ends included.
constexpr int kVolumeEntries = 11;
constexpr int kWindowSizes = 8;

constexpr const char* kHelpEnglish =
    "In the game:\nF1  buttons     F5  resolution     F6  filter     F9  sharper textures\nF11  "
    "fullscreen     F12  screenshot     F10  save a bug report\nP  pause     Tab  fast forward     "
    "M  mute     - / +  volume\nEsc  quit";
constexpr const char* kHelpTurkish =
    "Oyun sırasında:\nF1  tuşlar     F5  çözünürlük     F6  filtre     F9  keskin dokular\nF11  "
    "tam ekran     F12  ekran görüntüsü     F10  hata raporu kaydet\nP  duraklat     Tab  hızlı "
    "ileri     M  sessiz     - / +  ses\nEsc  çıkış";

QString q(const char* text) {
    return QString::fromUtf8(text);
}

// The box has no parent yet; it gets one when the layout it is put in belongs to a widget. Object
// names let code outside find a control with findChild.
QComboBox* combo(const char* name, const QStringList& entries) {
    auto* box = new QComboBox;
    box->setObjectName(name);
    box->addItems(entries);
    return box;
}

QCheckBox* check_box(const char* name, const char* text, bool checked) {
    auto* box = new QCheckBox(q(text));
    box->setObjectName(name);
    box->setChecked(checked);
    return box;
}

// The rows of a page: a label and its list side by side.
void add_row(QGridLayout* grid, const char* label, QWidget* field) {
    // An empty QGridLayout already counts one row, so on a fresh page the first label lands in row
    // 1 and row 0 stays empty without taking height.
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(q(label)), row, 0);
    grid->addWidget(field, row, 1);
}

// Brings a stored value into the range of a list: with 4 entries, 9 becomes 3 and -2 becomes 0.
// `count` must be at least 1.
int index_within(int value, int count) {
    return std::clamp(value, 0, count - 1);
}

// Qt reports -1 when no entry is selected; callers use the result as an index or a setting, so it
// is replaced here.
int selection_or(const QComboBox* box, int none) {
    return box->currentIndex() < 0 ? none : box->currentIndex();
}

std::string real_choose_file(QWidget* owner, bool turkish, const std::string& current) {
    const QString filter = q(pick(turkish, "PSP disc image (*.iso *.cso *.zso);;All files (*)",
                                  "PSP disk görüntüsü (*.iso *.cso *.zso);;Tüm dosyalar (*)"));
    // Opens in the folder of the current image; without one, Qt picks the starting folder.
    const QString start = current.empty() ? QString() : QFileInfo(q(current.c_str())).path();
    const QString chosen = QFileDialog::getOpenFileName(
        owner, q(pick(turkish, "Choose your Tessara disc image", "Tessara disk görüntünüzü seçin")),
        start, filter);
    // A cancelled dialog gives an empty string, which choose_image takes as no change.
    return chosen.toStdString();
}

void real_open_folder(const std::filesystem::path& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

// Fills only what the caller left empty, so one service can be replaced on its own. `pads` is not
// filled here and goes to the pad navigation as it came.
LauncherServices with_defaults(LauncherServices services) {
    if (!services.choose_file) services.choose_file = real_choose_file;
    if (!services.controls_dialog) services.controls_dialog = run_controls_dialog;
    if (!services.open_folder) services.open_folder = real_open_folder;
    if (services.data_folder.empty()) services.data_folder = data_dir();
    return services;
}

}  // namespace

// The build functions create the widgets that the last steps fill, so header, pages and footer
// must all exist first. set_disc_path, for one, needs the Play button made by the footer. The
// focus then goes to Play if the image is good, else to the button that chooses one.
LauncherWindow::LauncherWindow(LauncherState& state, LauncherServices services)
    : state_(state),
      services_(with_defaults(std::move(services))),
      turkish_(use_turkish_ui(state.settings.ui_language)),
      pad_navigation_(services_.pads) {
    setWindowTitle(q(pick(turkish_, "Tessara - Settings", "Tessara - Ayarlar")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);

    tabs_ = new QButtonGroup(this);
    pages_ = new QStackedWidget;
    // The order of the pages must match the tab names below, since one number selects both the
    // button and the page.
    pages_->addWidget(build_game_page());
    pages_->addWidget(build_picture_page());
    pages_->addWidget(build_sound_page());

    auto* tab_column = new QVBoxLayout;
    const char* tab_names[3][2] = {
        {"Game", "Oyun"}, {"Picture", "Görüntü"}, {"Sound and controls", "Ses ve tuşlar"}};
    for (int t = 0; t < 3; ++t) {
        auto* button = new QPushButton(q(pick(turkish_, tab_names[t][0], tab_names[t][1])));
        button->setObjectName(QStringLiteral("tab%1").arg(t));
        button->setCheckable(true);
        // Keeps Enter for Play even when a tab button has the focus.
        button->setAutoDefault(false);
        tabs_->addButton(button, t);
        tab_column->addWidget(button);
    }
    tab_column->addStretch();
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int t) { show_tab(t); });

    auto* middle = new QHBoxLayout;
    middle->addLayout(tab_column);
    middle->addWidget(pages_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(build_header());
    layout->addLayout(middle, 1);
    layout->addWidget(build_footer());
    // The window follows the size its contents ask for and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    fill_from_settings();
    set_disc_path(state_.settings.iso);
    // Comes from the state, so a window rebuilt in another language opens on the same tab.
    show_tab(state_.tab);
    (disc_.disc_ok ? static_cast<QWidget*>(play_) : choose_)->setFocus();
}

QWidget* LauncherWindow::build_header() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("Tessara"));
    QFont title_font = title->font();
    // A font set in pixels reports a point size of -1, so the pixel size is scaled instead.
    // Multiplying first keeps the integer case close: 13 pixels give 221 / 10 = 22.
    if (title_font.pointSizeF() > 0) {
        title_font.setPointSizeF(title_font.pointSizeF() * 17 / 10);
    } else {
        title_font.setPixelSize(title_font.pixelSize() * 17 / 10);
    }
    title_font.setWeight(QFont::DemiBold);
    title->setFont(title_font);
    row->addWidget(title);
    row->addStretch();
    row->addWidget(new QLabel(QStringLiteral("Language / Dil:")));
    // These names do not go through pick(), so they read the same in both languages. The index is
    // stored as the setting, so reordering the entries would change the meaning of saved files.
    ui_language_ = combo("ui_language", {q("Automatic / Otomatik"), q("English"), q("Türkçe")});
    row->addWidget(ui_language_);
    return header;
}

QWidget* LauncherWindow::build_game_page() {
    auto* page = new QGroupBox(q(pick(turkish_, "Game", "Oyun")));
    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel(q(pick(turkish_, "Disc image:", "Disk görüntüsü:"))), 0, 0, 1, 2);
    auto* path_row = new QHBoxLayout;
    disc_path_ = new QLineEdit;
    disc_path_->setObjectName("disc_path");
    // The path changes only through set_disc_path, which keeps the message and the Play button in
    // step with it.
    disc_path_->setReadOnly(true);
    disc_path_->setMinimumWidth(320);
    choose_ = new QPushButton(q(pick(turkish_, "Choose...", "Seç...")));
    choose_->setObjectName("choose");
    choose_->setAutoDefault(false);
    connect(choose_, &QPushButton::clicked, this, [this] { choose_image(); });
    path_row->addWidget(disc_path_, 1);
    path_row->addWidget(choose_);
    grid->addLayout(path_row, 1, 0, 1, 2);
    disc_message_ = new QLabel;
    disc_message_->setObjectName("disc_message");
    disc_message_->setWordWrap(true);
    // Reserves two lines, so the window does not change height between a message of one line and
    // one of two.
    disc_message_->setMinimumHeight(disc_message_->fontMetrics().lineSpacing() * 2);
    grid->addWidget(disc_message_, 2, 0, 1, 2);

    // The order must match kGameLanguageCodes: the index chosen here is used to look up the code.
    game_language_ = combo("game_language", {q("English"), q("Français"), q("Deutsch"),
                                             q("Español"), q("Italiano"), q("日本語")});
    add_row(grid, pick(turkish_, "Language of the game:", "Oyunun dili:"), game_language_);
    nickname_ = new QLineEdit;
    nickname_->setObjectName("nickname");
    nickname_->setMaxLength(kNicknameLimit);
    add_row(grid, pick(turkish_, "PSP nickname:", "PSP takma adı:"), nickname_);

    // Only the presence of the font file is tested, to choose the note; the file is not read here.
    const bool own_font =
        std::filesystem::exists(services_.data_folder / "flash0" / "font" / "jpn0.pgf");
    auto* note = new QLabel(
        own_font ? q(pick(turkish_, "Menu text: the PSP's own font",
                          "Menü yazıları: PSP'nin kendi yazı tipi"))
                 : q(pick(turkish_, "Menu text: a system font. For the PSP's own one, see README.",
                          "Menü yazıları: sistem yazı tipi. PSP'ninki için README'ye bakın.")));
    note->setObjectName("font_note");
    grid->addWidget(note, grid->rowCount(), 0, 1, 2);
    auto* save_folder =
        new QPushButton(q(pick(turkish_, "Open save folder", "Kayıt klasörünü aç")));
    save_folder->setObjectName("save_folder");
    save_folder->setAutoDefault(false);
    connect(save_folder, &QPushButton::clicked, this, [this] { open_save_folder(); });
    grid->addWidget(save_folder, grid->rowCount(), 0, Qt::AlignLeft);
    // The row after the last one takes all the spare height, which keeps the controls together at
    // the top.
    grid->setRowStretch(grid->rowCount(), 1);
    return page;
}

QWidget* LauncherWindow::build_picture_page() {
    auto* page = new QGroupBox(q(pick(turkish_, "Picture", "Görüntü")));
    auto* grid = new QGridLayout(page);
    display_mode_ = combo("display_mode", {q(pick(turkish_, "Window", "Pencere")),
                                           q(pick(turkish_, "Fullscreen", "Tam ekran"))});
    add_row(grid, pick(turkish_, "Display mode:", "Ekran modu:"), display_mode_);
    QStringList sizes;
    // Entry 0 is scale 1, so index and setting differ by one; k = 2 gives "960 × 544".
    for (int k = 1; k <= kWindowSizes; ++k) sizes << q("%1 × %2").arg(480 * k).arg(272 * k);
    window_size_ = combo("window_size", sizes);
    add_row(grid, pick(turkish_, "Window size:", "Pencere boyutu:"), window_size_);
    resolution_ =
        combo("resolution",
              {q(pick(turkish_, "1×  as on a PSP (480 × 272)", "1×  PSP'deki gibi (480 × 272)")),
               q("2×  (960 × 544)"), q("3×  (1440 × 816)"), q("4×  (1920 × 1088)")});
    add_row(grid, pick(turkish_, "Drawing resolution:", "Çizim çözünürlüğü:"), resolution_);
    // The index is the stored filter number, so new entries belong at the end.
    filter_ = combo("filter",
                    {q(pick(turkish_, "Smooth", "Yumuşak")), q(pick(turkish_, "Sharp", "Keskin")),
                     q(pick(turkish_, "Pixels", "Pikseller")),
                     q(pick(turkish_, "CRT screen", "Tüplü ekran (CRT)"))});
    add_row(grid, pick(turkish_, "Display filter:", "Görüntü filtresi:"), filter_);
    renderer_ = combo("renderer",
                      {q(pick(turkish_, "Graphics card (recommended)", "Ekran kartı (önerilen)")),
                       q(pick(turkish_, "Processor (1× only)", "İşlemci (yalnızca 1×)"))});
    add_row(grid, pick(turkish_, "Drawn by:", "Çizen:"), renderer_);
    // Check boxes take their values while the page is built; the lists and the nickname wait for
    // fill_from_settings.
    const Settings& s = state_.settings;
    sharper_ =
        check_box("sharper", pick(turkish_, "Sharper textures", "Daha keskin dokular"), s.upscale);
    integer_ = check_box("integer",
                         pick(turkish_, "Whole-number scaling (black borders)",
                              "Tam sayı ölçekleme (kenarlarda siyah boşluk)"),
                         s.integer);
    textures_ = check_box("textures",
                          pick(turkish_, "Use the texture pack in the \"textures\" folder",
                               "\"textures\" klasöründeki doku paketini kullan"),
                          s.textures);
    for (QCheckBox* box : {sharper_, integer_, textures_}) {
        grid->addWidget(box, grid->rowCount(), 0, 1, 2);
    }
    grid->setRowStretch(grid->rowCount(), 1);
    return page;
}

QWidget* LauncherWindow::build_sound_page() {
    auto* page = new QGroupBox(q(pick(turkish_, "Sound and controls", "Ses ve tuşlar")));
    auto* grid = new QGridLayout(page);
    QStringList volumes;
    for (int v = 0; v < kVolumeEntries; ++v) {
        // Turkish writes the percent sign first. Qt replaces only the "%1" part, so 50 gives "%50"
        // there and "50%" in English.
        volumes << (turkish_ ? q("%%1") : q("%1%")).arg(v * 10);
    }
    volume_ = combo("volume", volumes);
    add_row(grid, pick(turkish_, "Volume:", "Ses seviyesi:"), volume_);
    mute_ = check_box("mute", pick(turkish_, "Mute", "Sesi kapat"), state_.settings.mute);
    grid->addWidget(mute_, grid->rowCount(), 0, 1, 2);
    auto* controls = new QPushButton(
        q(pick(turkish_, "Keyboard and pad buttons...", "Klavye ve kol tuşları...")));
    controls->setObjectName("controls");
    controls->setAutoDefault(false);
    connect(controls, &QPushButton::clicked, this,
            [this] { services_.controls_dialog(this, turkish_); });
    grid->addWidget(controls, grid->rowCount(), 0, Qt::AlignLeft);
    auto* help = new QLabel(q(pick(turkish_, kHelpEnglish, kHelpTurkish)));
    help->setObjectName("help");
    grid->addWidget(help, grid->rowCount(), 0, 1, 2);
    grid->setRowStretch(grid->rowCount(), 1);
    return page;
}

QWidget* LauncherWindow::build_footer() {
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    show_launcher_ = check_box("show_launcher",
                               pick(turkish_, "Show this window at every start (or hold Shift)",
                                    "Her açılışta bu pencereyi göster (ya da Shift'i basılı tut)"),
                               state_.settings.show_launcher);
    row->addWidget(show_launcher_);
    row->addStretch();
    play_ = new QPushButton(q(pick(turkish_, "Play", "Oyna")));
    play_->setObjectName("play");
    // Enter starts the game; while the image is not accepted the button is disabled and Enter does
    // not play.
    play_->setDefault(true);
    auto* quit = new QPushButton(q(pick(turkish_, "Quit", "Çıkış")));
    quit->setObjectName("quit");
    quit->setAutoDefault(false);
    connect(play_, &QPushButton::clicked, this, [this] { play(); });
    // Ends exec() without acceptance, so run_launcher returns false and saves nothing.
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(play_);
    row->addWidget(quit);
    return footer;
}

// Turns stored settings into list positions, the reverse of read_back. Values outside a list are
// clamped, so a damaged or edited settings file still gives a valid selection.
void LauncherWindow::fill_from_settings() {
    const Settings& s = state_.settings;
    ui_language_->setCurrentIndex(index_within(s.ui_language, 3));
    // Finds the position of the stored code in the table; a code that is not there selects the
    // first language.
    const int* code =
        std::find(std::begin(kGameLanguageCodes), std::end(kGameLanguageCodes), s.lang);
    game_language_->setCurrentIndex(
        code == std::end(kGameLanguageCodes) ? 0 : static_cast<int>(code - kGameLanguageCodes));
    nickname_->setText(QString::fromStdString(s.nick));
    display_mode_->setCurrentIndex(s.fullscreen ? 1 : 0);
    // Scales count from 1 and entries from 0: a scale of 3 selects entry 2, and a scale of 0 is
    // clamped to the first entry.
    window_size_->setCurrentIndex(index_within(s.scale - 1, kWindowSizes));
    resolution_->setCurrentIndex(index_within(s.res_scale - 1, 4));
    filter_->setCurrentIndex(index_within(s.filter, 4));
    renderer_->setCurrentIndex(s.software ? 1 : 0);
    // Rounds to the nearest ten: 47 gives 52 / 10 = 5, shown as 50, while 44 gives 49 / 10 = 4,
    // shown as 40.
    volume_->setCurrentIndex(index_within((s.volume + 5) / 10, kVolumeEntries));
    // Connected only now, so that filling the list does not count as the user's change.
    connect(ui_language_, &QComboBox::currentIndexChanged, this, [this] { language_changed(); });
}

// Sets the button as well as the page, because calls also come from the constructor and from
// dump_launcher, not just from a click. The group is exclusive, so checking one button releases
// the others, and idClicked is not sent for a change made by code.
void LauncherWindow::show_tab(int tab) {
    state_.tab = index_within(tab, 3);
    pages_->setCurrentIndex(state_.tab);
    tabs_->button(state_.tab)->setChecked(true);
}

// Keeps the stored path, the shown path, the result of the check and the Play button together. A
// new path must come through here, or Play could be enabled for an image that was not checked.
void LauncherWindow::set_disc_path(const std::string& path) {
    state_.settings.iso = path;
    disc_path_->setText(QString::fromStdString(path));
    disc_ = check_disc(path, turkish_);
    disc_message_->setText(QString::fromStdString(disc_.message));
    // Green is only for the tested release; an untested one is orange like the errors, though it
    // can be played.
    disc_message_->setStyleSheet(disc_.tested_release ? "color: rgb(0, 110, 40);"
                                                      : "color: rgb(160, 80, 0);");
    play_->setEnabled(disc_.disc_ok);
}

// Copies the fields into the state. The image path and the tab are missing here because
// set_disc_path and show_tab store them as they change.
void LauncherWindow::read_back() {
    Settings& s = state_.settings;
    const QString nick = nickname_->text().left(kNicknameReadLimit);
    // An emptied field keeps the previous nickname.
    if (!nick.isEmpty()) s.nick = nick.toStdString();
    s.ui_language = selection_or(ui_language_, 0);
    // Turns the position back into the stored code; the fallback of 0 keeps the index inside the
    // table.
    s.lang = kGameLanguageCodes[selection_or(game_language_, 0)];
    s.fullscreen = display_mode_->currentIndex() == 1;
    s.scale = selection_or(window_size_, 0) + 1;
    s.res_scale = selection_or(resolution_, 0) + 1;
    s.filter = selection_or(filter_, 0);
    s.software = renderer_->currentIndex() == 1;
    s.upscale = sharper_->isChecked();
    s.integer = integer_->isChecked();
    s.textures = textures_->isChecked();
    s.mute = mute_->isChecked();
    s.show_launcher = show_launcher_->isChecked();
    // Stores what the list shows, so a saved 47 becomes 50 even if the user never touched the
    // volume.
    s.volume = selection_or(volume_, 0) * 10;
}

// An empty answer means the dialog was cancelled, and the present image stays.
void LauncherWindow::choose_image() {
    const std::string chosen = services_.choose_file(this, turkish_, state_.settings.iso);
    if (!chosen.empty()) set_disc_path(chosen);
}

void LauncherWindow::open_save_folder() {
    const std::filesystem::path folder = services_.data_folder / "memstick" / "PSP" / "SAVEDATA";
    std::error_code ec;
    // Makes sure there is a folder to open even before the first save. A failure is not reported,
    // and opening is still tried.
    std::filesystem::create_directories(folder, ec);
    services_.open_folder(folder);
}

// The texts are chosen while the window is built, so a new language needs a new window. The fields
// are read back first, or everything changed since the window opened would be lost. done() only
// ends exec(); the window is destroyed later, once this handler has returned.
void LauncherWindow::language_changed() {
    read_back();
    done(kLauncherRebuild);
}

void LauncherWindow::play() {
    // Guards the acceptance itself, so play() cannot start the game with a refused image even if
    // it is reached without the button.
    if (!disc_.disc_ok) return;
    read_back();
    accept();
}

// Returns true only when the user chose Play. On every other way out the caller's settings are
// left as they were.
bool run_launcher(Settings& settings, const std::filesystem::path& settings_file,
                  LauncherServices services) {
    if (!start_qt()) return false;
    OpenDialogNotice notice;
    // Holds a copy of the settings, so edits stay out of the caller's until Play is pressed.
    LauncherState state{settings, 0};
    for (;;) {
        // The window gets its own copy of the services, since the loop may need them again for the
        // next window.
        LauncherWindow window(state, services);
        const int result = window.exec();
        // The next window starts from the same state and so shows the values and the tab of the
        // one just closed.
        if (result == kLauncherRebuild) continue;
        if (result != QDialog::Accepted) return false;
        break;
    }
    settings = state.settings;
    std::error_code error;
    // A failed save is reported on stderr and no more: the game still starts, with the chosen
    // settings in memory.
    if (!save_settings(settings_file, settings, binding_table(), &error)) {
        std::fprintf(stderr, "[settings] cannot save %s (%s)\n", settings_file.c_str(),
                     error.message().c_str());
    }
    return true;
}

// Works on a copy of the settings and saves nothing but the pictures. It returns false with
// `error` set if Qt cannot start or a file cannot be written.
bool dump_launcher(const Settings& settings, const std::filesystem::path& folder,
                   std::string& error) {
    // The switch to offscreen drawing has to come before start_qt, so that pictures can be made
    // without a display.
    if (!qt_can_start()) use_offscreen_qt();
    if (!start_qt()) {
        error = "Qt cannot start";
        return false;
    }
    std::error_code ec;
    // The result is not checked here; a folder that could not be made shows up when the first file
    // is written.
    std::filesystem::create_directories(folder, ec);
    LauncherState state{settings, 0};
    LauncherServices services;
    services.pads = [](InputSample&) {};  // a picture takes no input
    LauncherWindow window(state, std::move(services));
    // Drawn like a shown window, but never on the screen.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    for (int tab = 0; tab < 3; ++tab) {
        window.show_tab(tab);
        // Lets Qt handle the layout and paint events of the new tab before the window is grabbed.
        QApplication::processEvents();
        const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGBA8888);
        const std::filesystem::path file = folder / ("launcher_" + std::to_string(tab) + ".png");
        // Four bytes per pixel with no gaps between rows. The cast comes first, so the product is
        // computed in size_t and not in int.
        std::vector<uint8_t> rgba(static_cast<size_t>(picture.width()) * picture.height() * 4);
        for (int y = 0; y < picture.height(); ++y) {
            // Copies row by row, so the result does not depend on how QImage spaces its rows in
            // memory.
            std::copy_n(picture.constScanLine(y), picture.width() * 4,
                        rgba.data() + static_cast<size_t>(y) * picture.width() * 4);
        }
        // Every fourth byte, starting at index 3, is alpha; setting it to 255 makes the picture
        // fully opaque.
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
        // Stops at the first file that fails; pictures of earlier tabs stay in the folder.
        if (!write_png_file(file, picture.width(), picture.height(), rgba.data(), &ec)) {
            error = "cannot write " + file.string() + " (" + ec.message() + ")";
            return false;
        }
    }
    window.close();
    return true;
}

}  // namespace psp
