#pragma once
// The launcher: the settings window shown before the game starts, where the user chooses the
// disc image, the game's language and nickname, the picture, sound and control settings, and
// presses Play or Quit. Changing its language builds it again in the new one.

#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>

#include "settings/settings.h"
#include "ui/disc_check.h"
#include "ui/pad_navigation.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace psp {

struct LauncherState {
    Settings settings;
    int tab = 0;  // kept when the window is built again
};

// What the window does outside itself; empty members are the real services.
struct LauncherServices {
    // The image the user picks, empty when cancelled.
    std::function<std::string(QWidget* owner, bool turkish, const std::string& current)>
        choose_file;
    std::function<void(QWidget* owner, bool turkish)> controls_dialog;
    std::function<void(const std::filesystem::path& folder)> open_folder;
    std::filesystem::path data_folder;  // the Tessara folder; empty: data_dir()
    PadSampler pads;
};

// The window's result when its language changed and it must be built again.
inline constexpr int kLauncherRebuild = 100;

class LauncherWindow : public QDialog {
  public:
    LauncherWindow(LauncherState& state, LauncherServices services = {});

    void show_tab(int tab);
    void set_disc_path(const std::string& path);
    // The controls' values into the state's settings.
    void read_back();
    const DiscCheck& disc() const { return disc_; }

  private:
    QWidget* build_header();
    QWidget* build_game_page();
    QWidget* build_picture_page();
    QWidget* build_sound_page();
    QWidget* build_footer();
    void fill_from_settings();
    void choose_image();
    void open_save_folder();
    void language_changed();
    void play();

    LauncherState& state_;
    LauncherServices services_;
    bool turkish_;
    DiscCheck disc_;
    PadNavigation pad_navigation_;

    QComboBox* ui_language_ = nullptr;
    QButtonGroup* tabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLineEdit* disc_path_ = nullptr;
    QPushButton* choose_ = nullptr;
    QLabel* disc_message_ = nullptr;
    QComboBox* game_language_ = nullptr;
    QLineEdit* nickname_ = nullptr;
    QComboBox* display_mode_ = nullptr;
    QComboBox* window_size_ = nullptr;
    QComboBox* resolution_ = nullptr;
    QComboBox* filter_ = nullptr;
    QComboBox* renderer_ = nullptr;
    QCheckBox* sharper_ = nullptr;
    QCheckBox* integer_ = nullptr;
    QCheckBox* textures_ = nullptr;
    QComboBox* volume_ = nullptr;
    QCheckBox* mute_ = nullptr;
    QCheckBox* show_launcher_ = nullptr;
    QPushButton* play_ = nullptr;
};

// Shows the launcher until Play or Quit. On Play the settings are saved into `settings_file`
// and true is returned; Quit or closing saves nothing.
bool run_launcher(Settings& settings, const std::filesystem::path& settings_file,
                  LauncherServices services = {});

// Draws each page into "launcher_0.png" .. "launcher_2.png" in `folder`; false with the reason
// when a picture cannot be written.
bool dump_launcher(const Settings& settings, const std::filesystem::path& folder,
                   std::string& error);

// The PSP language code of each entry of the game-language list.
inline constexpr int kGameLanguageCodes[] = {1, 2, 4, 3, 5, 0};

}  // namespace psp
