/*
 * Turns newly pressed pad buttons into key events for the focused widget, on a timer that needs a
 * running Qt event loop.
 */
#include "ui/pad_navigation.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "input/pads.h"
#include "ui/qt_host.h"

namespace psp {
namespace {

constexpr int kTickMs = 16;

struct NavigationKey {
    uint32_t psp_bit;
    int key;
};
constexpr NavigationKey kNavigationKeys[] = {
    {0x0010, Qt::Key_Up},    {0x0040, Qt::Key_Down},   {0x0080, Qt::Key_Left},
    {0x0020, Qt::Key_Right}, {0x4000, Qt::Key_Return}, {0x2000, Qt::Key_Escape},
};

}  // namespace

PadNavigation::PadNavigation(PadSampler sampler)
    : sampler_(sampler ? std::move(sampler) : PadSampler(poll_pads)) {
    timer_.setInterval(kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    timer_.start();
}

void PadNavigation::tick() {
    if (dialog_host().pump) dialog_host().pump();
    InputSample sample;
    sampler_(sample);
    const uint32_t bits = buttons_from_sample(binding_table(), sample);
    // Keeps only bits that were up last tick: 0x4010 after 0x0010 leaves 0x4000, so holding a
    // button does not repeat.
    const uint32_t pressed = bits & ~previous_;
    // Stored before the early return, so a button pressed during a capture does not fire when it
    // ends.
    previous_ = bits;
    QWidget* focused = QApplication::focusWidget();
    if (capture_open_ || !focused) return;
    for (const NavigationKey& k : kNavigationKeys) {
        if (!(pressed & k.psp_bit)) continue;
        // The event queue takes ownership and deletes the events.
        QApplication::postEvent(focused, new QKeyEvent(QEvent::KeyPress, k.key, Qt::NoModifier));
        QApplication::postEvent(focused, new QKeyEvent(QEvent::KeyRelease, k.key, Qt::NoModifier));
    }
}

}  // namespace psp
