#pragma once
// Message boxes of the host, titled "Tessara" like every box of the program. Each tells the
// host that a dialog is open while it waits. Nothing is shown when Qt cannot start.

#include <string>

class QWidget;

namespace psp {

enum class MessageIcon { Information, Warning, Error };

void show_message(MessageIcon icon, const std::string& text, bool turkish,
                  QWidget* owner = nullptr);
// Yes and No, No being the default; true for Yes.
bool ask_yes_no(const std::string& text, bool turkish, QWidget* owner = nullptr);

}  // namespace psp
