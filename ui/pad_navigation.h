#pragma once
// Pad navigation of the host dialogs: every 16 ms the pads are read through the bindings, the
// d-pad moves between controls and Cross and Circle act as Enter and Esc.

#include <QTimer>
#include <cstdint>
#include <functional>

#include "input/bindings.h"

namespace psp {

using PadSampler = std::function<void(InputSample&)>;

class PadNavigation {
  public:
    // Starts the timer; the sampler defaults to the real pads. A member of the dialog it serves.
    explicit PadNavigation(PadSampler sampler = {});

    // One tick: host pump, a fresh sample, a key press to the focused control for each newly
    // pressed button.
    void tick();
    // While a key capture is open the pad only captures.
    void set_capture_open(bool open) { capture_open_ = open; }

  private:
    QTimer timer_;
    PadSampler sampler_;
    // All ones, so that a button held while the dialog opens does nothing until pressed again.
    uint32_t previous_ = ~0u;
    bool capture_open_ = false;
};

}  // namespace psp
