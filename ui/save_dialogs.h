#pragma once
// The host's answers to the game's save list and on-screen keyboard: a save-slot chooser and a
// one-line text input, both modal over the game window.

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/pad_navigation.h"
#include "utility/host_dialogs.h"

class QLineEdit;
class QListWidget;

namespace psp {

// The row of a slot, or none when the action does not list it.
std::optional<std::string> save_slot_row(const hle::SaveSlot& slot, hle::SaveSlotAction action,
                                         bool turkish);

class SaveSlotWindow : public QDialog {
  public:
    SaveSlotWindow(QWidget* owner, const std::vector<hle::SaveSlot>& save_slots,
                   hle::SaveSlotAction action, bool turkish, PadSampler pads = {});
    // The slot index chosen, -1 for cancel.
    int chosen() const { return chosen_; }
    void choose();

  private:
    const std::vector<hle::SaveSlot>& save_slots_;
    hle::SaveSlotAction action_;
    bool turkish_;
    PadNavigation pad_navigation_;
    QListWidget* list_ = nullptr;
    int chosen_ = -1;
};

class TextInputWindow : public QDialog {
  public:
    TextInputWindow(QWidget* owner, const std::u16string& description,
                    const std::u16string& initial, uint32_t max_characters, bool turkish,
                    PadSampler pads = {});
    std::u16string text() const;

  private:
    PadNavigation pad_navigation_;
    QLineEdit* edit_ = nullptr;
};

int choose_save_slot(QWidget* owner, const std::vector<hle::SaveSlot>& save_slots,
                     hle::SaveSlotAction action, bool turkish);
// False for cancel, and `text` stays as it was.
bool input_text(QWidget* owner, const std::u16string& description, const std::u16string& initial,
                uint32_t max_characters, std::u16string& text, bool turkish);

// Installs both dialogs for the save-data and keyboard utilities.
void install_save_dialogs(bool turkish);

}  // namespace psp
