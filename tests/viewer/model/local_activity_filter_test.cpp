/*
 * Checks an event filter that calls back for key presses and left-button presses on a window and
 * lets the tested events pass on. Direct calls to eventFilter come first, because they expose its
 * return value; an event sent through the application then shows the installed filter at work. A
 * QGuiApplication must already exist, since the filter is installed on qApp.
 */
#include "viewer/model/local_activity_filter.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

namespace morvane::viewer::model {
namespace {

TEST(LocalActivityFilter, ReportsKeyAndLeftButtonPressesToWindowsAndConsumesNothing) {
    int reports = 0;
    LocalActivityFilter filter([&] { ++reports; });
    qApp->installEventFilter(&filter);
    QWindow window;
    struct Case {
        QEvent* event;
        int reports;
    };
    QKeyEvent keyPress(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QKeyEvent keyRelease(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    QMouseEvent left(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    for (auto [event, expected] :
         {Case{&keyPress, 1}, Case{&keyRelease, 0}, Case{&left, 1}, Case{&right, 0}}) {
        reports = 0;
        event->setAccepted(false);
        EXPECT_FALSE(filter.eventFilter(&window, event));
        EXPECT_EQ(reports, expected) << event->type();
    }
    // Through the application, the window still gets the press.
    reports = 0;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier);
    // sendEvent delivers before it returns, so the count can be checked at once.
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_EQ(reports, 1);
    // Objects that are not windows see the same event again further down; they do not count.
    QObject plain;
    // Counting this too would report one key press several times.
    EXPECT_FALSE(filter.eventFilter(&plain, &press));
    EXPECT_EQ(reports, 1);
    qApp->removeEventFilter(&filter);
}

}  // namespace
}  // namespace morvane::viewer::model
