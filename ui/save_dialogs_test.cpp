// The save-slot chooser and the text input: rows, questions, answers and limits.
#include "ui/save_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace psp {
namespace {

using hle::SaveSlot;
using hle::SaveSlotAction;

// The only existing save is in the middle, so under Load and Delete its row 0 differs from its
// index 1. The line break in its title tests that a row stays on one line.
std::vector<SaveSlot> three_slots() {
    SaveSlot empty1{"DATA00", "", "", "", false, false};
    SaveSlot saved{"DATA01", "Chapter\n2", "Forest", "2026-05-01 10:00", true, false};
    SaveSlot empty2{"DATA02", "", "", "", false, false};
    return {empty1, saved, empty2};
}

// Covers a slot that is not listed, an empty one, a saved one and an encrypted one. The fields
// appear as name, date, title, detail, which is not their order in the struct.
TEST(SaveSlotRows, ByActionOnOneLine) {
    const std::vector<SaveSlot> saves = three_slots();
    EXPECT_FALSE(save_slot_row(saves[0], SaveSlotAction::Load, false));
    EXPECT_EQ(*save_slot_row(saves[0], SaveSlotAction::Save, true), "DATA00   (boş)");
    EXPECT_EQ(*save_slot_row(saves[1], SaveSlotAction::Delete, false),
              "DATA01   2026-05-01 10:00   Chapter 2   Forest");
    SaveSlot encrypted = saves[1];
    encrypted.encrypted = true;
    EXPECT_EQ(*save_slot_row(encrypted, SaveSlotAction::Load, true),
              "DATA01   2026-05-01 10:00   Chapter 2   Forest   [şifreli]");
}

// Answers the next message box that opens with `button`, after noting its text.
void answer_box(QMessageBox::StandardButton button, std::string* text) {
    // A zero timer fires once an event loop runs, here the one inside the message box. Call this
    // before the code that opens the box, and keep the string alive until then.
    QTimer::singleShot(0, [button, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A failed assertion leaves only this lambda, not the test around it.
        ASSERT_NE(box, nullptr);
        *text = box->text().toStdString();
        box->button(button)->click();
    });
}

// One row is listed, yet the answer is 1: chosen gives the index in the vector, not the row.
TEST(SaveSlotWindow, LoadListsOnlyExistingSaves) {
    const std::vector<SaveSlot> saves = three_slots();
    SaveSlotWindow window(nullptr, saves, SaveSlotAction::Load, false, [](InputSample&) {});
    EXPECT_EQ(window.findChild<QLabel*>("question")->text().toStdString(), "Load which save?");
    auto* list = window.findChild<QListWidget*>("save_slots");
    ASSERT_EQ(list->count(), 1);
    // The window is never shown or executed; the click reaches choose directly, and accept still
    // records the result.
    QTest::mouseClick(window.findChild<QPushButton*>("ok"), Qt::LeftButton);
    EXPECT_EQ(window.chosen(), 1);
    EXPECT_EQ(window.result(), QDialog::Accepted);
}

// Uses one window for both paths: a refused overwrite first, then an empty slot.
TEST(SaveSlotWindow, SaveToAnEmptySlotAsksNothingAndOverwritingAsks) {
    const std::vector<SaveSlot> saves = three_slots();
    SaveSlotWindow window(nullptr, saves, SaveSlotAction::Save, true, [](InputSample&) {});
    EXPECT_EQ(window.windowTitle().toStdString(), "Tessara - Kayıtlar");
    EXPECT_EQ(window.findChild<QLabel*>("question")->text().toStdString(),
              "Hangi yuvaya kaydedilsin?");
    auto* list = window.findChild<QListWidget*>("save_slots");
    ASSERT_EQ(list->count(), 3);

    std::string asked;
    list->setCurrentRow(1);
    // Armed before choose, since choose blocks until the box is answered.
    answer_box(QMessageBox::No, &asked);
    window.choose();
    EXPECT_EQ(asked, "Bu kaydın üzerine yazılsın mı?");
    // After No the window has no choice yet and can take another pick.
    EXPECT_EQ(window.chosen(), -1);

    // No answer is armed here, so an unexpected question would leave the test waiting.
    list->setCurrentRow(2);
    window.choose();
    EXPECT_EQ(window.chosen(), 2);
}

// The window selects its first row by itself, so choose acts on the saved slot without a selection
// made here.
TEST(SaveSlotWindow, DeleteAsksAndNoKeepsTheWindowOpen) {
    const std::vector<SaveSlot> saves = three_slots();
    SaveSlotWindow window(nullptr, saves, SaveSlotAction::Delete, false, [](InputSample&) {});
    std::string asked;
    answer_box(QMessageBox::No, &asked);
    window.choose();
    EXPECT_EQ(asked, "Delete this save?");
    EXPECT_EQ(window.chosen(), -1);
    // Each answer serves one box, so the second question needs its own.
    answer_box(QMessageBox::Yes, &asked);
    window.choose();
    EXPECT_EQ(window.chosen(), 1);
}

// The box only informs: it is closed with OK, and nothing is chosen even so.
TEST(SaveSlotWindow, AnEncryptedSaveIsNotLoaded) {
    std::vector<SaveSlot> saves = three_slots();
    saves[1].encrypted = true;
    SaveSlotWindow window(nullptr, saves, SaveSlotAction::Load, false, [](InputSample&) {});
    std::string said;
    answer_box(QMessageBox::Ok, &said);
    window.choose();
    EXPECT_TRUE(said.starts_with("This save is encrypted, as a PSP and some emulators store it"));
    EXPECT_EQ(window.chosen(), -1);
}

// The first row is selected from the start, so this shows that a selection alone is not a choice.
TEST(SaveSlotWindow, CancelGivesMinusOne) {
    const std::vector<SaveSlot> saves = three_slots();
    SaveSlotWindow window(nullptr, saves, SaveSlotAction::Save, false, [](InputSample&) {});
    QTest::mouseClick(window.findChild<QPushButton*>("cancel"), Qt::LeftButton);
    EXPECT_EQ(window.chosen(), -1);
    EXPECT_EQ(window.result(), QDialog::Rejected);
}

// An empty description gets a default label in the chosen language, a given one is shown as it is,
// and a maximum of 0 is raised to 1.
TEST(TextInputWindow, DescriptionInitialTextAndLimit) {
    struct Case {
        std::u16string description;
        bool turkish;
        uint32_t max;
        const char* label;
        int limit;
    };
    const Case cases[] = {
        {u"", false, 10, "Enter text:", 10},
        {u"", true, 10, "Metni yazın:", 10},
        {u"Name of your town", false, 0, "Name of your town", 1},
    };
    for (const Case& c : cases) {
        TextInputWindow window(nullptr, c.description, u"Ankara", c.max, c.turkish,
                               [](InputSample&) {});
        EXPECT_EQ(window.findChild<QLabel*>("description")->text().toStdString(), c.label);
        auto* edit = window.findChild<QLineEdit*>("text");
        EXPECT_EQ(edit->maxLength(), c.limit);
        // A limit of 10 keeps all six letters of "Ankara"; a limit of 1 keeps "A".
        EXPECT_EQ(window.text(), std::u16string(u"Ankara").substr(0, c.limit));
    }
}

TEST(TextInputWindow, TypedTextOnOkAndNothingOnCancel) {
    TextInputWindow window(nullptr, u"", u"old", 8, false, [](InputSample&) {});
    auto* edit = window.findChild<QLineEdit*>("text");
    EXPECT_EQ(edit->selectedText().toStdString(), "old");
    QTest::keyClicks(edit, "Istanbul12");  // typed over the selection, up to the limit
    // "Istanbul" fills the eight characters, so the "12" is dropped.
    EXPECT_EQ(window.text(), u"Istanbul");
    QTest::mouseClick(window.findChild<QPushButton*>("ok"), Qt::LeftButton);
    EXPECT_EQ(window.result(), QDialog::Accepted);

    // Differs from both the initial text and an empty string, so any write on cancel would show.
    std::u16string text = u"kept";
    // Runs inside the dialog's own event loop, when the dialog is the active modal widget;
    // input_text does not return before it closes.
    QTimer::singleShot(0, [] {
        QTest::mouseClick(QApplication::activeModalWidget()->findChild<QPushButton*>("cancel"),
                          Qt::LeftButton);
    });
    EXPECT_FALSE(input_text(nullptr, u"", u"new", 8, text, false));
    EXPECT_EQ(text, u"kept");
}

}  // namespace
}  // namespace psp
