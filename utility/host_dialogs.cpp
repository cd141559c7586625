/*
 * Keeps each installed dialog in a function-local static, built on first use and empty until set;
 * setters replace the stored function, and getters return a reference to it.
 */
#include "utility/host_dialogs.h"

namespace psp::hle {
namespace {

SaveSlotChooser& chooser_slot() {
    static SaveSlotChooser chooser;
    return chooser;
}

TextInput& input_slot() {
    static TextInput input;
    return input;
}

}  // namespace

void set_save_slot_chooser(SaveSlotChooser chooser) {
    chooser_slot() = std::move(chooser);
}
const SaveSlotChooser& save_slot_chooser() {
    return chooser_slot();
}
void set_text_input(TextInput input) {
    input_slot() = std::move(input);
}
const TextInput& text_input() {
    return input_slot();
}

}  // namespace psp::hle
