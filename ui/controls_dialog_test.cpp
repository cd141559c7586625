// The controls window, the key capture and the pad navigation of the host dialogs, driven with
// synthesized key events and pad samples.
#include "ui/controls_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <vector>

#include "ui/pad_navigation.h"
#include "ui/qt_keys.h"

namespace psp {
namespace {

using Step = CaptureRules::Step;

constexpr int kEnter = 13;
// Masks as the sampler reports them: bit 0 and bit 1, so pressing both gives 3 and the lower one
// is taken.
constexpr uint32_t kPadA = 1u << 0, kPadB = 1u << 1;

// Plays each case on fresh rules, tick by tick, and checks the answer to every tick as well as the
// final binding. Each case has to pass through a tick with nothing held before anything can be
// captured.
TEST(CaptureRules, TakesTheFirstNewKeyOrButton) {
    struct Tick {
        int key;
        uint32_t pad, joy;
        // The answer expected for this very tick, not for the case as a whole.
        Step step;
    };
    struct Case {
        const char* name;
        std::vector<Tick> ticks;
        BindingColumn column;
        int value;
    };
    const Case cases[] = {
        // Enter opened the capture: it only counts once released and pressed again.
        {"enter held at the start",
         {{kEnter, 0, 0, Step::Waiting},
          {kEnter, 0, 0, Step::Waiting},
          {0, 0, 0, Step::Waiting},
          {kEnter, 0, 0, Step::Captured},
          {kEnter, 0, 0, Step::Captured},
          {0, 0, 0, Step::Done}},
         BindingColumn::Key,
         kEnter},
        {"reserved key then another",
         {{0, 0, 0, Step::Waiting},
          {'M', 0, 0, Step::Reserved},
          {0, 0, 0, Step::Waiting},
          {'K', 0, 0, Step::Captured},
          {0, 0, 0, Step::Done}},
         BindingColumn::Key,
         'K'},
        {"pad A and B together",
         {{0, 0, 0, Step::Waiting}, {0, kPadA | kPadB, 0, Step::Captured}, {0, 0, 0, Step::Done}},
         BindingColumn::PadButton,
         0},
        {"joystick button 10",
         {{0, 0, 0, Step::Waiting}, {0, 0, 1u << 9, Step::Captured}, {0, 0, 0, Step::Done}},
         BindingColumn::JoyButton,
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRules rules;
        // EXPECT lets the remaining ticks run after a mismatch, so one failure shows how the rest
        // of the sequence went.
        for (const Tick& t : c.ticks) EXPECT_EQ(rules.tick(t.key, t.pad, t.joy), t.step);
        EXPECT_EQ(rules.result().column, c.column);
        EXPECT_EQ(rules.result().value, c.value);
    }
}

// Checks that Qt key events turn into the numbers the bindings store. The keypad modifier matters:
// 7 gives '7' on the main row but 103 on the keypad, and minus gives 189 or 109. Function keys run
// on from F1 at 112, so F24 is 112 + 23 = 135. An unknown key gives 0, which the capture ignores.
TEST(QtKeys, SameNumbersAsTheGameWindow) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        int vk;
    };
    const Case cases[] = {
        {Qt::Key_Z, Qt::NoModifier, 'Z'},       {Qt::Key_7, Qt::NoModifier, '7'},
        {Qt::Key_7, Qt::KeypadModifier, 103},   {Qt::Key_Return, Qt::NoModifier, 13},
        {Qt::Key_Backspace, Qt::NoModifier, 8}, {Qt::Key_Up, Qt::NoModifier, 38},
        {Qt::Key_F1, Qt::NoModifier, 112},      {Qt::Key_F24, Qt::NoModifier, 135},
        {Qt::Key_Minus, Qt::NoModifier, 189},   {Qt::Key_Minus, Qt::KeypadModifier, 109},
        {Qt::Key_Shift, Qt::ShiftModifier, 16}, {Qt::Key_unknown, Qt::NoModifier, 0},
    };
    for (const Case& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(virtual_key_of(event), c.vk) << c.key;
    }
}

// A default sample must count as nothing held, or the capture below would never arm.
InputSample no_pads_sample() {
    return {};
}

// Follows one keyboard capture from the prompt to acceptance. The steps are called by hand,
// because the timer steps only an active window and this one is never shown.
TEST(KeyCaptureWindow, CapturesASynthesizedKeyOnceReleased) {
    KeyCaptureWindow window(nullptr, "Cross", false, [](InputSample& s) { s = no_pads_sample(); });
    EXPECT_EQ(window.findChild<QLabel*>("capture_text")->text().toStdString(),
              "Press a key or pad button for Cross.\nEsc keeps the current one.");
    window.step();  // armed: nothing held
    // M is a reserved key: the prompt must change its text and stay open.
    QTest::keyPress(&window, Qt::Key_M);
    window.step();
    EXPECT_EQ(window.findChild<QLabel*>("capture_text")->text().toStdString(),
              "The program itself uses that key.\nPress another one, or Esc.");
    QTest::keyRelease(&window, Qt::Key_M);
    // No step runs between letting go of M and pressing K, so the rules go straight from Reserved
    // to Captured without seeing an empty tick.
    QTest::keyPress(&window, Qt::Key_K);
    window.step();
    // K is captured but still down, so the window must not have accepted yet.
    EXPECT_NE(window.result(), QDialog::Accepted);
    QTest::keyRelease(&window, Qt::Key_K);
    window.step();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(window.captured().value, 'K');
}

// The sampler reads `held` by reference, so changing the variable between steps presses and
// releases the pad button.
TEST(KeyCaptureWindow, PadButtonAndEsc) {
    uint32_t held = 0;
    KeyCaptureWindow window(nullptr, "Cross", true, [&held](InputSample& s) {
        s.pad_present = true;
        s.pad_buttons = held;
    });
    EXPECT_EQ(window.findChild<QLabel*>("capture_text")->text().toStdString(),
              "Yeni tuşa ya da kol düğmesine basın: Cross.\nEsc şimdikini korur.");
    window.step();
    // Bit 3 is set, so the captured value must be the index 3 and not the mask 8.
    held = 1u << 3;
    window.step();
    held = 0;
    window.step();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(window.captured().column, BindingColumn::PadButton);
    EXPECT_EQ(window.captured().value, 3);

    KeyCaptureWindow cancelled(nullptr, "Cross", false, [](InputSample&) {});
    // Needs no step: the key handler rejects the window directly.
    QTest::keyClick(&cancelled, Qt::Key_Escape);
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

// The row must exist, since topLevelItem gives null outside the list.
std::string row_text(QTreeWidget* list, int row, int column) {
    return list->topLevelItem(row)->text(column).toStdString();
}

// Replaces the capture with a function that returns `next` and notes the label in `asked`, so no
// nested prompt opens and each outcome can be set beforehand.
TEST(ControlsWindow, RowsChangesAndDefaults) {
    BindingTable bindings = default_bindings();
    // Indexes into the default table, which are also row numbers; the check of the label "Cross"
    // below guards the first.
    const size_t cross = 4, circle = 5;
    std::optional<CapturedBinding> next;
    std::string asked;
    ControlsWindow window(
        nullptr, bindings, false,
        [&](QWidget*, const std::string& label) {
            asked = label;
            return next;
        },
        [](InputSample&) {});
    auto* list = window.findChild<QTreeWidget*>("bindings");
    // Stops the test on a wrong count, because the lines below use rows without checking that they
    // exist.
    ASSERT_EQ(list->topLevelItemCount(), 12);
    EXPECT_EQ(list->headerItem()->text(2).toStdString(), "Xbox-style pad");
    EXPECT_EQ(row_text(list, cross, 0), "Cross");
    EXPECT_EQ(row_text(list, cross, 1), "Z");
    // The default joystick button is stored as 1 and shown counted from 1.
    EXPECT_EQ(row_text(list, cross, 3), "Button 2");

    // Circle's key given to Cross: the two swap.
    list->setCurrentItem(list->topLevelItem(cross));
    next = CapturedBinding{BindingColumn::Key, bindings[circle].key};
    QTest::mouseClick(window.findChild<QPushButton*>("change"), Qt::LeftButton);
    EXPECT_EQ(asked, "Cross");
    EXPECT_EQ(row_text(list, cross, 1), "X");
    EXPECT_EQ(row_text(list, circle, 1), "Z");
    // The list was rebuilt by the change, so the item is looked up again instead of being compared
    // with one from before.
    EXPECT_EQ(list->currentItem(), list->topLevelItem(cross));

    // A cancelled capture changes nothing; a joystick button is listed counted from 1.
    next.reset();
    window.change_selected();
    EXPECT_EQ(row_text(list, cross, 1), "X");
    next = CapturedBinding{BindingColumn::JoyButton, 9};
    window.change_selected();
    EXPECT_EQ(row_text(list, cross, 3), "Button 10");

    QTest::mouseClick(window.findChild<QPushButton*>("defaults"), Qt::LeftButton);
    // Compares the table itself, since the rows alone would not show that the caller's bindings
    // were changed.
    EXPECT_TRUE(same_bindings(bindings, default_bindings()));
    EXPECT_EQ(row_text(list, cross, 1), "Z");
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
}

// The capture is left empty, which is fine here because the test only reads texts and never starts
// a change.
TEST(ControlsWindow, TurkishTexts) {
    BindingTable bindings = default_bindings();
    // Zero means no key, so the first row must show "-" in the keyboard column.
    bindings[0].key = 0;
    ControlsWindow window(nullptr, bindings, true, {}, [](InputSample&) {});
    EXPECT_EQ(window.windowTitle().toStdString(), "Tessara - Tuşlar");
    auto* list = window.findChild<QTreeWidget*>("bindings");
    EXPECT_EQ(list->headerItem()->text(0).toStdString(), "PSP tuşu");
    EXPECT_EQ(row_text(list, 0, 1), "-");
    EXPECT_EQ(row_text(list, 4, 3), "Düğme 2");
    EXPECT_EQ(window.findChild<QPushButton*>("change")->text().toStdString(), "Değiştir...");
}

// Records the keys that reach it.
class KeyRecorder : public QWidget {
  public:
    std::vector<int> keys;

  protected:
    // Does not pass the event on to QWidget, so each key is recorded once and goes no further.
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

// Drives tick() by hand with a pad mask it controls, and checks which keys reach the focused
// widget and in what order.
TEST(PadNavigation, NewlyPressedButtonsBecomeKeys) {
    KeyRecorder focused;
    focused.setFocusPolicy(Qt::StrongFocus);
    focused.show();
    focused.activateWindow();
    focused.setFocus();
    // The recorder needs the focus of an active window to receive keys, so the test stops here if
    // it does not get it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&focused));
    // Puts the process-wide table back to the defaults, from which the masks below are computed.
    binding_table() = default_bindings();
    uint32_t pad = 0;
    PadNavigation navigation([&pad](InputSample& s) {
        s.pad_present = true;
        s.pad_buttons = pad;
    });
    // The shift needs a default that has a pad button; an unset one is negative and cannot be
    // shifted by.
    const uint32_t a = 1u << default_bindings()[4].pad_button;         // Cross
    const uint32_t down_bit = 1u << default_bindings()[1].pad_button;  // D-pad down
    pad = a;  // held as the dialog opens: nothing
    navigation.tick();
    navigation.tick();
    pad = 0;
    navigation.tick();
    // Two new presses in one tick must give two keys, with Down before Return.
    pad = a | down_bit;
    navigation.tick();
    navigation.tick();  // still held: nothing new
    navigation.set_capture_open(true);
    pad = 0;
    navigation.tick();
    pad = a;
    navigation.tick();  // a capture is open: the pad does not navigate
    // Delivers events still waiting in the queue, so that the comparison sees any extra key as
    // well.
    QApplication::sendPostedEvents();
    EXPECT_EQ(focused.keys, (std::vector<int>{Qt::Key_Down, Qt::Key_Return}));
}

}  // namespace
}  // namespace psp
