/*
 * Shows two modal dialogs and hands their answers back to the emulated utilities through
 * callbacks. The installer registers lambdas; each one runs a function that starts Qt, tells the
 * host a dialog is open, builds the window, places it over the game and blocks until it closes.
 * Failure to start Qt gives the same answer as a cancel. The windows hold the rules for what may
 * be chosen or typed, and the caller reads the result from the window after its event loop ends.
 */
#include "ui/save_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/message_box.h"
#include "ui/qt_host.h"
#include "ui/ui_text.h"

namespace psp {
namespace {

constexpr const char* kEncryptedEnglish =
    "This save is encrypted, as a PSP and some emulators store it, and cannot be read here.\n\n"
    "If it is from an emulator: turn its save encryption off there, load the game there and save "
    "again. Copy that save here.";
constexpr const char* kEncryptedTurkish =
    "Bu kayıt, PSP ve bazı öykünücülerin yaptığı gibi şifrelenmiş; burada okunamaz.\n\nBir "
    "öykünücüden geldiyse: oradaki kayıt şifrelemesini kapatın, oyunu orada yükleyip yeniden "
    "kaydedin. O kaydı buraya kopyalayın.";

// Load leaves the switch and shares the final return, so the function returns a text for a value
// outside the enum too.
const char* question(hle::SaveSlotAction action, bool turkish) {
    switch (action) {
        case hle::SaveSlotAction::Save:
            return pick(turkish, "Save to which slot?", "Hangi yuvaya kaydedilsin?");
        case hle::SaveSlotAction::Delete:
            return pick(turkish, "Delete which save?", "Hangi kayıt silinsin?");
        case hle::SaveSlotAction::Load:
            break;
    }
    return pick(turkish, "Load which save?", "Hangi kayıt yüklensin?");
}

// OK and Cancel at the right, OK the default.
QHBoxLayout* ok_cancel(QDialog* dialog, bool turkish) {
    // The buttons have no parent yet. They become children of the dialog when the caller adds this
    // row to the dialog's layout.
    auto* ok = new QPushButton(pick(turkish, "OK", "Tamam"));
    // ok_button finds the button by this name.
    ok->setObjectName("ok");
    ok->setDefault(true);
    auto* cancel = new QPushButton(pick(turkish, "Cancel", "İptal"));
    cancel->setObjectName("cancel");
    // In a QDialog an auto-default button with the focus takes over Enter. Turning that off leaves
    // OK the default even while Cancel has the focus.
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

// Finds the button only after the row is in the dialog's layout; before that the result is null.
QPushButton* ok_button(QDialog* dialog) {
    return dialog->findChild<QPushButton*>("ok");
}

}  // namespace

// Only saving can use an empty slot, so loading and deleting get no row for one.
std::optional<std::string> save_slot_row(const hle::SaveSlot& slot, hle::SaveSlotAction action,
                                         bool turkish) {
    if (!slot.exists && action != hle::SaveSlotAction::Save) return std::nullopt;
    std::string row = slot.name + "   ";
    if (slot.exists) {
        row += slot.date + "   " + slot.title + "   " + slot.detail;
        if (slot.encrypted) row += pick(turkish, "   [encrypted]", "   [şifreli]");
    } else {
        row += pick(turkish, "(empty)", "(boş)");
    }
    // Runs over the finished row, so a line break from any of its parts becomes a space and the
    // entry stays on one line.
    std::replace(row.begin(), row.end(), '\n', ' ');
    std::replace(row.begin(), row.end(), '\r', ' ');
    return row;
}

// The slots are kept by reference, not copied: the vector must outlive the window.
SaveSlotWindow::SaveSlotWindow(QWidget* owner, const std::vector<hle::SaveSlot>& save_slots,
                               hle::SaveSlotAction action, bool turkish, PadSampler pads)
    : QDialog(owner),
      save_slots_(save_slots),
      action_(action),
      turkish_(turkish),
      pad_navigation_(std::move(pads)) {
    setWindowTitle(pick(turkish, "Tessara - Saves", "Tessara - Kayıtlar"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* label = new QLabel(question(action, turkish));
    label->setObjectName("question");
    list_ = new QListWidget;
    list_->setObjectName("save_slots");
    list_->setMinimumSize(480, 180);
    for (size_t i = 0; i < save_slots.size(); ++i) {
        const std::optional<std::string> row = save_slot_row(save_slots[i], action, turkish);
        if (!row) continue;
        auto* item = new QListWidgetItem(QString::fromStdString(*row), list_);
        // Skipped slots make row numbers differ from slot indexes, so each item carries its index.
        // With slots empty, saved, empty and Load, row 0 carries index 1.
        item->setData(Qt::UserRole, static_cast<int>(i));
    }
    // A first selection lets OK work at once. With an empty list there is no current item and
    // choose does nothing.
    if (list_->count() > 0) list_->setCurrentRow(0);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { choose(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(list_);
    layout->addLayout(ok_cancel(this, turkish));
    // Must follow addLayout, which makes the button findable. OK leads to choose rather than
    // accept, so the checks there cannot be skipped.
    connect(ok_button(this), &QPushButton::clicked, this, [this] { choose(); });
    list_->setFocus();
}

// Ends the dialog only when the pick stands; a refused or unconfirmed pick returns early and
// leaves the window open for another.
void SaveSlotWindow::choose() {
    QListWidgetItem* item = list_->currentItem();
    if (!item) return;
    const int index = item->data(Qt::UserRole).toInt();
    const hle::SaveSlot& slot = save_slots_[static_cast<size_t>(index)];
    // Encryption stops only loading; such a save can still be overwritten or deleted.
    if (action_ == hle::SaveSlotAction::Load && slot.encrypted) {
        show_message(MessageIcon::Information, pick(turkish_, kEncryptedEnglish, kEncryptedTurkish),
                     turkish_, this);
        return;
    }
    const bool overwrite = action_ == hle::SaveSlotAction::Save && slot.exists;
    if (overwrite || action_ == hle::SaveSlotAction::Delete) {
        const char* text =
            overwrite ? pick(turkish_, "Overwrite this save?", "Bu kaydın üzerine yazılsın mı?")
                      : pick(turkish_, "Delete this save?", "Bu kayıt silinsin mi?");
        if (!ask_yes_no(text, turkish_, this)) return;
    }
    // Set just before accept, so every other way of closing leaves -1.
    chosen_ = index;
    accept();
}

TextInputWindow::TextInputWindow(QWidget* owner, const std::u16string& description,
                                 const std::u16string& initial, uint32_t max_characters,
                                 bool turkish, PadSampler pads)
    : QDialog(owner), pad_navigation_(std::move(pads)) {
    setWindowTitle(pick(turkish, "Tessara - Text Input", "Tessara - Metin Girişi"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* label =
        new QLabel(description.empty() ? QString(pick(turkish, "Enter text:", "Metni yazın:"))
                                       : QString::fromStdU16String(description));
    label->setObjectName("description");
    edit_ = new QLineEdit;
    edit_->setObjectName("text");
    edit_->setMinimumWidth(360);
    // A maximum of 0 becomes 1, and large values stop at 32767, which also keeps the cast to int
    // in range.
    const int limit = static_cast<int>(std::clamp<uint32_t>(max_characters, 1, 32767));
    edit_->setMaxLength(limit);
    // The limit is set first, so it cuts the initial text too: "Ankara" with limit 1 becomes "A".
    edit_->setText(QString::fromStdU16String(initial));
    // With everything selected, the first typed character replaces the initial text.
    edit_->selectAll();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(edit_);
    layout->addLayout(ok_cancel(this, turkish));
    connect(ok_button(this), &QPushButton::clicked, this, &QDialog::accept);
    edit_->setFocus();
}

std::u16string TextInputWindow::text() const {
    return edit_->text().left(edit_->maxLength()).toStdU16String();
}

// Qt must run before any widget is made. Locals end in reverse order: the link to the game window
// goes first, then the dialog, and last the host hears that it closed.
int choose_save_slot(QWidget* owner, const std::vector<hle::SaveSlot>& save_slots,
                     hle::SaveSlotAction action, bool turkish) {
    if (!start_qt()) return -1;
    OpenDialogNotice notice;
    SaveSlotWindow window(owner, save_slots, action, turkish);
    OverGameWindow over(window);
    window.exec();
    return window.chosen();
}

bool input_text(QWidget* owner, const std::u16string& description, const std::u16string& initial,
                uint32_t max_characters, std::u16string& text, bool turkish) {
    if (!start_qt()) return false;
    OpenDialogNotice notice;
    TextInputWindow window(owner, description, initial, max_characters, turkish);
    OverGameWindow over(window);
    if (window.exec() != QDialog::Accepted) return false;
    // Reached only after OK, so a cancel leaves the caller's text alone.
    text = window.text();
    return true;
}

// The language is copied into both callbacks, so a later change needs another call. They pass no
// owner, which is the case where OverGameWindow ties the dialog to the game window.
void install_save_dialogs(bool turkish) {
    hle::set_save_slot_chooser(
        [turkish](const std::vector<hle::SaveSlot>& save_slots, hle::SaveSlotAction action) {
            return choose_save_slot(nullptr, save_slots, action, turkish);
        });
    hle::set_text_input([turkish](const std::u16string& description, const std::u16string& initial,
                                  uint32_t max_characters, std::u16string& text) {
        return input_text(nullptr, description, initial, max_characters, text, turkish);
    });
}

}  // namespace psp
