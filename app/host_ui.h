#pragma once
// The host's windows as a run uses them beside the game window: the notification while a dialog
// waits for the user, SDL kept alive meanwhile, and the crash message.

#include <filesystem>
#include <functional>
#include <string>

namespace psp {

class Watchdog;
struct GameWindow;

// While a dialog is open SDL is pumped every 16 ms: its input is dropped, a game window that is
// exposed is painted again and a close of it is kept for the frame loop. When a dialog closes
// the game sees no key held and no pad input until the pads are at rest.
void install_dialog_host();
// The watchdog that counts open dialogs; null once the run stops passing them on.
void set_dialog_watchdog(Watchdog* watchdog);
// The game window to paint again; null once it is gone. `present` shows the last picture again
// when the window is exposed under a dialog; empty means the software picture.
void set_dialog_window(GameWindow* window, std::function<void()> present = {});

// "Tessara stopped unexpectedly." and where the log is, in the user interface's language.
std::string crash_message_text(bool turkish, const std::filesystem::path& folder);
// The crash handler's callback: SDL's message box, which needs nothing of the failed process.
std::function<void()> crash_message_callback(bool turkish, const std::filesystem::path& folder);

}  // namespace psp
