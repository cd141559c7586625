#pragma once
// The hand-over to the host's own dialogs: the save-slot chooser of the save-data utility and the
// text input of the on-screen keyboard. The program installs them when it has a window; without
// one neither is set and the utilities decide by their own rules.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace psp::hle {

struct SaveSlot {
    std::string name;     // the slot's save name
    std::string title;    // SAVEDATA_TITLE
    std::string detail;   // SAVEDATA_DETAIL
    std::string date;     // the data file's modification time, local, "%Y-%m-%d %H:%M"
    bool exists = false;  // the data file exists
    bool encrypted = false;
};

enum class SaveSlotAction { Load = 0, Save = 1, Delete = 2 };

// An index into the slots, or a negative value when the user cancels.
using SaveSlotChooser = std::function<int(const std::vector<SaveSlot>&, SaveSlotAction)>;
// Description, initial text, the most characters the game takes, the text to fill; false when
// the user cancels.
using TextInput =
    std::function<bool(const std::u16string& description, const std::u16string& initial,
                       uint32_t max_characters, std::u16string& text)>;

// An empty function removes the dialog again.
void set_save_slot_chooser(SaveSlotChooser chooser);
const SaveSlotChooser& save_slot_chooser();
void set_text_input(TextInput input);
const TextInput& text_input();

}  // namespace psp::hle
