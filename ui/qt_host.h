#pragma once
// The one Qt application of the process, beside SDL's game window: made when a host dialog or
// message box is first needed, never in a hidden run. While a dialog is open the host's pump
// keeps SDL alive and the host is told when dialogs open and close.

#include <cstdint>
#include <functional>
#include <string>

class QWidget;
class QWindow;

namespace psp {

// Whether Qt can show windows here: a platform the user named in QT_QPA_PLATFORM, or an X
// display that answers. Qt would end the process on a display it cannot reach.
bool qt_can_start();
// Creates the application once; false when Qt cannot start (then nothing can be shown).
bool start_qt();
// Makes Qt draw without a display (pictures of windows only); before start_qt.
void use_offscreen_qt();
// Shift is held now. Only X11 can say; elsewhere it counts as not held.
bool shift_held();

struct DialogHost {
    // Called with true when a host dialog opens over the game and with false when it closes.
    std::function<void(bool open)> notify;
    // Called every 16 ms while a dialog is open (SDL's events, the game window's expose).
    std::function<void()> pump;
    // The game window's native id (X11), 0 while there is none.
    std::function<uintptr_t()> game_window;
};
void set_dialog_host(DialogHost host);
const DialogHost& dialog_host();

// Keeps a dialog that has no owner above the game window while it lives; made after the dialog.
class OverGameWindow {
  public:
    explicit OverGameWindow(QWidget& dialog);
    ~OverGameWindow();
    OverGameWindow(const OverGameWindow&) = delete;
    OverGameWindow& operator=(const OverGameWindow&) = delete;

  private:
    QWindow* game_ = nullptr;
};

// Tells the host while it lives that a dialog is open.
class OpenDialogNotice {
  public:
    OpenDialogNotice();
    ~OpenDialogNotice();
    OpenDialogNotice(const OpenDialogNotice&) = delete;
    OpenDialogNotice& operator=(const OpenDialogNotice&) = delete;
};

}  // namespace psp
