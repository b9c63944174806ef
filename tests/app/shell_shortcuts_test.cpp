/*
 * Sends key presses through Qt and checks that ShellShortcuts reacts only to the exact modifiers
 * and only when the target is a window.
 */
#include "app/shell_shortcuts.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

namespace morvane::app {
namespace {

TEST(ShellShortcuts, ControlCommaAndControlQActOnceInAnyWindow) {
    int shown = 0;
    int quits = 0;
    ShellShortcuts shortcuts([&] { ++shown; }, [&] { ++quits; });
    // On the application object the filter sees events for all targets. A press that is passed on
    // to an item arrives again, and without the window check it would quit twice.
    QCoreApplication::instance()->installEventFilter(&shortcuts);
    QWindow window;
    QObject notAWindow;
    auto press = [](QObject* target, int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(target, &event);
    };
    press(&window, Qt::Key_Comma, Qt::ControlModifier);
    press(&window, Qt::Key_Q, Qt::ControlModifier);
    press(&window, Qt::Key_Q, Qt::NoModifier);
    press(&window, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    press(&notAWindow, Qt::Key_Q, Qt::ControlModifier);  // the same press reaching an item after its window
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(quits, 1);
    QCoreApplication::instance()->removeEventFilter(&shortcuts);
}

}  // namespace
}  // namespace morvane::app
