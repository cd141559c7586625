/*
 * Rebinds the buttons of a PSP from a list with one row per button, and runs the prompt that reads
 * the new key or pad button. ControlsWindow shows the binding table it holds by reference; a
 * change asks its capture function for a binding, passes it to assign_binding and refills the
 * list. The default capture function opens a KeyCaptureWindow, whose timer feeds the held keys and
 * sampled pads to CaptureRules. Those rules decide when an input is taken and when it has been let
 * go, and only then does the prompt close. Pad navigation is switched off while a capture is open.
 */
#include "ui/controls_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <bit>

#include "input/pads.h"
#include "ui/qt_host.h"
#include "ui/qt_keys.h"
#include "ui/ui_text.h"

namespace psp {
namespace {

constexpr int kTickMs = 16;
constexpr int kEscape = 27;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string capture_text(const std::string& label, bool turkish) {
    return turkish ? "Yeni tuşa ya da kol düğmesine basın: " + label + ".\nEsc şimdikini korur."
                   : "Press a key or pad button for " + label + ".\nEsc keeps the current one.";
}

// Gives the index of the lowest set bit: 0b11 gives 0 and 1 << 9 gives 9. Zero would give 32,
// which is no button, so callers test for zero first.
int lowest_bit(uint32_t bits) {
    return std::countr_zero(bits);
}

}  // namespace

// Goes through three phases: wait until nothing is held, take the first input, then wait until
// nothing is held again.
CaptureRules::Step CaptureRules::tick(int key, uint32_t pad_buttons, uint32_t joy_buttons) {
    const bool held = key != 0 || pad_buttons != 0 || joy_buttons != 0;
    if (!armed_) {
        // The key or button that opened the capture is never taken.
        armed_ = !held;
        return Step::Waiting;
    }
    // Done comes only after every key and button is up, so the captured press is not still down
    // when the prompt closes. The result is fixed by now; further presses only delay Done.
    if (captured_) return held ? Step::Captured : Step::Done;
    // The order of the branches is the priority when several inputs are held: key, then pad, then
    // joystick.
    if (key != 0 && key != kEscape) {
        // captured_ stays false, so the user can go on to another key in the same prompt.
        if (is_reserved_key(key)) return Step::Reserved;
        result_ = {BindingColumn::Key, key};
    } else if (pad_buttons != 0) {
        result_ = {BindingColumn::PadButton, lowest_bit(pad_buttons)};
    } else if (joy_buttons != 0) {
        result_ = {BindingColumn::JoyButton, lowest_bit(joy_buttons)};
    } else {
        return Step::Waiting;
    }
    captured_ = true;
    return Step::Captured;
}

// An empty `pads` falls back to poll_pads, so a caller passes a sampler only to replace the real
// devices.
KeyCaptureWindow::KeyCaptureWindow(QWidget* owner, const std::string& label, bool turkish,
                                   PadSampler pads)
    : QDialog(owner), turkish_(turkish), pads_(pads ? std::move(pads) : PadSampler(poll_pads)) {
    setWindowTitle(pick(turkish, "Tessara - Controls", "Tessara - Tuşlar"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    text_ = new QLabel(q(capture_text(label, turkish)));
    text_->setObjectName("capture_text");
    text_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    setMinimumWidth(360);
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The host's pump, when one is set, runs on every tick even if this window is in the
        // background. The capture itself waits for the window to be active, so presses meant for
        // another window are not taken.
        if (dialog_host().pump) dialog_host().pump();
        if (isActiveWindow()) step();
    });
    timer_.start();
}

void KeyCaptureWindow::step() {
    InputSample sample;
    pads_(sample);
    // The set is ordered, so its first element is the lowest held key; 0 tells the rules that no
    // key is down.
    const int key = held_.empty() ? 0 : *held_.begin();
    // An absent device counts as nothing held, whatever bits the sample carries; otherwise it
    // could keep the rules from arming or finishing.
    const uint32_t pad = sample.pad_present ? sample.pad_buttons : 0;
    const uint32_t joy = sample.joy_present ? sample.joy_buttons : 0;
    switch (rules_.tick(key, pad, joy)) {
        // The message stays up until the window closes, since no other step sets the text again.
        case CaptureRules::Step::Reserved:
            text_->setText(pick(turkish_,
                                "The program itself uses that key.\nPress another one, or Esc.",
                                "Bu tuşu programın kendisi kullanıyor.\nBaşka bir tuşa ya da "
                                "Esc'e basın."));
            break;
        case CaptureRules::Step::Done:
            accept();
            break;
        default:
            break;
    }
}

void KeyCaptureWindow::keyPressEvent(QKeyEvent* event) {
    // Esc ends the prompt at once as a rejection, without passing through held_ or the rules, even
    // if a captured key is still down.
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    // Auto-repeat can arrive as pairs of release and press; counting those would make a key that
    // is still down look let go.
    if (event->isAutoRepeat()) return;
    // A key without a number gives 0, which the rules read as no key, so it is left out of the
    // set.
    if (const int vk = virtual_key_of(*event)) held_.insert(vk);
}

void KeyCaptureWindow::keyReleaseEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) return;
    if (const int vk = virtual_key_of(*event)) held_.erase(vk);
}

// Clears the held keys when the window loses activation. A key left behind in the set would keep
// the rules from arming or from reaching Done.
void KeyCaptureWindow::changeEvent(QEvent* event) {
    // Releases that happen elsewhere never arrive here.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) held_.clear();
    QDialog::changeEvent(event);
}

// An unset key is 0 or less and an unset button is negative; both show as "-". Joystick buttons
// are stored from 0 and shown from 1, so 9 reads "Button 10".
std::array<std::string, 4> binding_row(const ButtonBinding& binding, bool turkish) {
    std::array<std::string, 4> row;
    row[0] = binding.label;
    row[1] = binding.key > 0 ? key_name(binding.key) : "-";
    row[2] = binding.pad_button >= 0 ? pad_button_name(binding.pad_button) : "-";
    row[3] = binding.joy_button >= 0 ? std::string(pick(turkish, "Button ", "Düğme ")) +
                                           std::to_string(binding.joy_button + 1)
                                     : "-";
    return row;
}

// `bindings` is kept by reference and must outlive the window. An empty `capture` selects the real
// prompt, built below.
ControlsWindow::ControlsWindow(QWidget* owner, BindingTable& bindings, bool turkish,
                               CaptureFunction capture, PadSampler pads)
    : QDialog(owner),
      bindings_(bindings),
      turkish_(turkish),
      capture_(std::move(capture)),
      pad_navigation_(std::move(pads)) {
    setWindowTitle(pick(turkish, "Tessara - Controls", "Tessara - Tuşlar"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    if (!capture_) {
        capture_ = [this](QWidget* window, const std::string& label) {
            // Set before the prompt exists and cleared after it ends, so a pad press being
            // captured does not also navigate the dialogs.
            pad_navigation_.set_capture_open(true);
            OpenDialogNotice notice;
            KeyCaptureWindow capture_window(window, label, turkish_);
            const bool ok = capture_window.exec() == QDialog::Accepted;
            pad_navigation_.set_capture_open(false);
            // The binding is copied into the optional here, because captured() refers to a member
            // of a window that is about to be destroyed.
            return ok ? std::optional(capture_window.captured()) : std::nullopt;
        };
    }
    list_ = new QTreeWidget;
    list_->setObjectName("bindings");
    list_->setRootIsDecorated(false);
    list_->setColumnCount(4);
    list_->setHeaderLabels({pick(turkish, "PSP button", "PSP tuşu"),
                            pick(turkish, "Keyboard", "Klavye"),
                            pick(turkish, "Xbox-style pad", "Xbox tipi kol"),
                            pick(turkish, "Other pads", "Diğer kollar")});
    list_->setMinimumSize(480, 300);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { change_selected(); });

    auto* note = new QLabel(pick(turkish, "Sticks, and the d-pad of other pads, always move.",
                                 "Çubuklar ve diğer kolların yön tuşları her zaman yön olarak "
                                 "çalışır."));
    auto* change = new QPushButton(pick(turkish, "Change...", "Değiştir..."));
    change->setObjectName("change");
    // Enter starts a change; the other two buttons give up auto-default so that focus on them does
    // not take over that role.
    change->setDefault(true);
    auto* defaults = new QPushButton(pick(turkish, "Defaults", "Varsayılan"));
    defaults->setObjectName("defaults");
    defaults->setAutoDefault(false);
    auto* close = new QPushButton(pick(turkish, "Close", "Kapat"));
    close->setObjectName("close");
    close->setAutoDefault(false);
    connect(change, &QPushButton::clicked, this, [this] { change_selected(); });
    connect(defaults, &QPushButton::clicked, this, [this] { restore_defaults(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(change);
    buttons->addWidget(defaults);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(note);
    layout->addLayout(buttons);

    fill(0);
}

// Rebuilds all the rows, since one change can alter two of them when a binding swaps. Clearing
// deletes the old items, so no item pointer may be kept across this call.
void ControlsWindow::fill(int selected_row) {
    list_->clear();
    for (const ButtonBinding& binding : bindings_) {
        const std::array<std::string, 4> row = binding_row(binding, turkish_);
        list_->addTopLevelItem(
            new QTreeWidgetItem(QStringList{q(row[0]), q(row[1]), q(row[2]), q(row[3])}));
    }
    for (int c = 0; c < 4; ++c) list_->resizeColumnToContents(c);
    list_->setCurrentItem(list_->topLevelItem(selected_row));
    list_->setFocus();
}

void ControlsWindow::change_selected() {
    QTreeWidgetItem* item = list_->currentItem();
    if (!item) return;
    // Rows are added in table order, so the row number is also the index into bindings_. It is
    // read now because fill() deletes the item.
    const int row = list_->indexOfTopLevelItem(item);
    const std::optional<CapturedBinding> captured =
        capture_(this, bindings_[static_cast<size_t>(row)].label);
    if (captured) {
        assign_binding(bindings_, static_cast<size_t>(row), captured->column, captured->value);
    }
    // Runs after a cancelled capture too, which puts the selection and the focus back on the same
    // row.
    fill(row);
}

void ControlsWindow::restore_defaults() {
    // Writes through the reference, so the caller's table changes at once; closing the window does
    // not undo it.
    bindings_ = default_bindings();
    fill(0);
}

void run_controls_dialog(QWidget* owner, bool turkish) {
    if (!start_qt()) return;
    OpenDialogNotice notice;
    ControlsWindow window(owner, binding_table(), turkish);
    OverGameWindow over(window);
    window.exec();
}

}  // namespace psp
