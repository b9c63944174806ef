#include "app/shell_shortcuts.h"

#include <QKeyEvent>

namespace morvane::app {

ShellShortcuts::ShellShortcuts(std::function<void()> showControls, std::function<void()> quit,
                               QObject* parent)
    : QObject(parent), showControls_(std::move(showControls)), quit_(std::move(quit)) {}

bool ShellShortcuts::eventFilter(QObject* watched, QEvent* event) {
    // A key press passes the window first and then its items or widgets: act on the window's
    // delivery only, so one press acts once.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() != Qt::ControlModifier || key->isAutoRepeat()) return false;
    if (key->key() == Qt::Key_Comma) {
        if (showControls_) showControls_();
        return true;
    }
    if (key->key() == Qt::Key_Q) {
        if (quit_) quit_();
        return true;
    }
    return false;
}

}  // namespace morvane::app
