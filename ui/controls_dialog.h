#pragma once
// The controls window: for each PSP button its key, Xbox-style pad button and other-pad button,
// rebound by pressing the new one, or all put back to the defaults. It edits the binding table
// directly; whoever saves the settings next saves the bindings.

#include <QDialog>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "input/bindings.h"
#include "ui/pad_navigation.h"

class QLabel;
class QTreeWidget;

namespace psp {

struct CapturedBinding {
    BindingColumn column = BindingColumn::Key;
    int value = -1;
};

// What the capture makes of the held keys and buttons, tick by tick.
class CaptureRules {
  public:
    enum class Step { Waiting, Reserved, Captured, Done };
    // The lowest held key (0: none), the held pad buttons and joystick buttons.
    Step tick(int key, uint32_t pad_buttons, uint32_t joy_buttons);
    const CapturedBinding& result() const { return result_; }

  private:
    bool armed_ = false;
    bool captured_ = false;
    CapturedBinding result_;
};

class KeyCaptureWindow : public QDialog {
  public:
    KeyCaptureWindow(QWidget* owner, const std::string& label, bool turkish, PadSampler pads = {});
    // One tick of the capture, whether or not the window is in front.
    void step();
    const CapturedBinding& captured() const { return rules_.result(); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    bool turkish_;
    PadSampler pads_;
    QLabel* text_ = nullptr;
    QTimer timer_;
    std::set<int> held_;  // virtual keys, lowest first
    CaptureRules rules_;
};

using CaptureFunction =
    std::function<std::optional<CapturedBinding>(QWidget* owner, const std::string& label)>;

class ControlsWindow : public QDialog {
  public:
    ControlsWindow(QWidget* owner, BindingTable& bindings, bool turkish,
                   CaptureFunction capture = {}, PadSampler pads = {});
    void change_selected();
    void restore_defaults();

  private:
    void fill(int selected_row);

    BindingTable& bindings_;
    bool turkish_;
    CaptureFunction capture_;
    PadNavigation pad_navigation_;
    QTreeWidget* list_ = nullptr;
};

// The text of a row's columns: label, key, pad button, joystick button.
std::array<std::string, 4> binding_row(const ButtonBinding& binding, bool turkish);

// The window over `owner` on the process's binding table, until Close or Esc.
void run_controls_dialog(QWidget* owner, bool turkish);

}  // namespace psp
