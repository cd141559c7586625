/*
 * Builds a message box, relabels its buttons in the chosen language and blocks until it is
 * answered. The dialog notice is created before the box and, as a local, lasts until after the box
 * is gone, so it covers the whole wait.
 */
#include "ui/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "ui/qt_host.h"
#include "ui/ui_text.h"

namespace psp {
namespace {

constexpr const char* kTitle = "Tessara";

QMessageBox::Icon qt_icon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
    }
    // Reached only by a value outside the enum.
    return QMessageBox::NoIcon;
}

}  // namespace

void show_message(MessageIcon icon, const std::string& text, bool turkish, QWidget* owner) {
    if (!start_qt()) return;
    OpenDialogNotice notice;
    QMessageBox box(qt_icon(icon), kTitle, QString::fromStdString(text), QMessageBox::Ok, owner);
    box.button(QMessageBox::Ok)->setText(pick(turkish, "OK", "Tamam"));
    OverGameWindow over(box);
    box.exec();
}

bool ask_yes_no(const std::string& text, bool turkish, QWidget* owner) {
    // Without Qt the question counts as answered No, so callers never go ahead unasked.
    if (!start_qt()) return false;
    OpenDialogNotice notice;
    QMessageBox box(QMessageBox::Warning, kTitle, QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.button(QMessageBox::Yes)->setText(pick(turkish, "Yes", "Evet"));
    box.button(QMessageBox::No)->setText(pick(turkish, "No", "Hayır"));
    box.setDefaultButton(QMessageBox::No);
    OverGameWindow over(box);
    // Closing the box or pressing Esc also gives false.
    return box.exec() == QMessageBox::Yes;
}

}  // namespace psp
