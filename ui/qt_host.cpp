#include "ui/qt_host.h"

#include <stdlib.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace psp {
namespace {

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool x_display_answers() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

// Qt's own remarks become log lines of their own subsystem; its debug chatter is dropped.
void qt_message(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    std::fprintf(stderr, "[qt] %s\n", text.toLocal8Bit().constData());
}

DialogHost& host_slot() {
    static DialogHost host;
    return host;
}

}  // namespace

bool qt_can_start() {
    if (QApplication::instance()) return true;
    if (is_set("QT_QPA_PLATFORM")) return true;
    // Qt here draws through X only (XWayland on a Wayland desktop).
    return is_set("DISPLAY") && x_display_answers();
}

bool start_qt() {
    if (QApplication::instance()) return true;
    if (!qt_can_start()) return false;
    // Qt keeps the references for the application's whole life, which is the process's.
    static int argc = 1;
    static char name[] = "tessara";
    static char* argv[] = {name, nullptr};
    qInstallMessageHandler(qt_message);
    QApplication* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    return true;
}

void use_offscreen_qt() {
    if (!is_set("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

bool shift_held() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return false;
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

void set_dialog_host(DialogHost host) {
    host_slot() = std::move(host);
}

const DialogHost& dialog_host() {
    return host_slot();
}

OverGameWindow::OverGameWindow(QWidget& dialog) {
    const DialogHost& host = host_slot();
    if (dialog.parentWidget() || !host.game_window) return;
    const uintptr_t id = host.game_window();
    if (id == 0) return;
    // A foreign window: Qt never destroys the native window behind it.
    game_ = QWindow::fromWinId(static_cast<WId>(id));
    dialog.winId();
    if (game_ && dialog.windowHandle()) dialog.windowHandle()->setTransientParent(game_);
}

OverGameWindow::~OverGameWindow() {
    delete game_;
}

OpenDialogNotice::OpenDialogNotice() {
    if (host_slot().notify) host_slot().notify(true);
}

OpenDialogNotice::~OpenDialogNotice() {
    if (host_slot().notify) host_slot().notify(false);
}

}  // namespace psp
