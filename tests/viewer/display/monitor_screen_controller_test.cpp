/*
 * Checks the controller that puts the waiting screen up through a presentation: when its window is
 * made and reused, how the pointer is hidden and shown, and where Escape goes. Key and mouse
 * events are sent straight to the window, so their effects can be checked at once. What is really
 * drawn is judged from grabs of the X screen, polled until the scene appears. The last test runs a
 * renderer between two showings to prove that the waiting scene still draws afterwards.
 */
#include "viewer/display/monitor_screen_controller.h"

#include "tests/viewer/display/display_test_support.h"
#include "viewer/display/monitor_display_window.h"
#include "viewer/display/monitor_presentation.h"
#include "viewer/display/qt_main_queue.h"
#include "viewer/display/renderer.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>

#include <algorithm>
#include <memory>
#include <utility>

namespace morvane::viewer::display {
namespace {

// The waiting scene on the X screen as a person sees it: the title's white in the middle, the
// violet glow low on the left. Keeps the last grab under the build folder.
bool waitingSceneOnScreen(const QString& name) {
    QImage screen;
    // Drawing takes a while to reach the screen, so grabs are repeated until one passes or 20
    // seconds are over. The last grab is saved either way, which leaves a picture to look at after
    // a failure.
    const bool shown = testing::spinUntil(
        [&] {
            screen = testing::grabScreen();
            // Covers x 980 to 1579 and y 520 to 639 on a 2560 by 1440 screen. Clipping to the grab
            // keeps the pixel reads inside a smaller image.
            const QRect title = QRect(1280 - 300, 520, 600, 120) & screen.rect();
            int whitest = 0;
            for (int y = title.top(); y <= title.bottom(); ++y)
                for (int x = title.left(); x <= title.right(); ++x) {
                    const QRgb pixel = screen.pixel(x, y);
                    // A pixel's lowest channel tells how white it is: (120, 60, 255) scores just
                    // 60, while white text scores 255.
                    whitest = std::max(whitest, std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)}));
                }
            // The point is (512, 1152). Blue has to beat green by more than 20, which a black or
            // grey screen cannot do.
            const QRgb glow = screen.pixel(int(0.2 * 2560), int(0.8 * 1440));
            return whitest > 200 && qBlue(glow) > qGreen(glow) + 20;
        },
        20000);
    QDir().mkpath("screenshots");
    screen.save("screenshots/" + name + ".png");
    return shown;
}

// The controller over a presentation whose desktop events the test leaves out.
class MonitorScreenControllerTest : public ::testing::Test {
  protected:
    // Qt Quick takes the graphics API for the whole program and needs it set before the first
    // Quick window is made, so this runs ahead of any test.
    static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Vulkan); }

    void SetUp() override {
        mainQueue = QtMainQueue::create();
        presentation = std::make_unique<MonitorPresentation>(mainQueue, false);
        controller = std::make_unique<MonitorScreenController>(*presentation);
    }
    // The controller was given a reference to the presentation, so it goes first. The queue is
    // shut down once both are gone.
    void TearDown() override {
        controller.reset();
        presentation.reset();
        mainQueue->shutdown();
    }

    // Needs an earlier show(), since the controller has no window until then. sendEvent delivers
    // before it returns, so callers need no wait.
    void press(Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(controller->window()->window(), &event);
    }
    // Sends a move event without moving the real pointer; the controller takes it as the sign to
    // show the cursor again.
    void moveMouse() {
        QWindow* window = controller->window()->window();
        const QPointF at(100, 100);
        QMouseEvent event(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
    }

    std::shared_ptr<platform::dispatch::PostedMainQueue> mainQueue;
    std::unique_ptr<MonitorPresentation> presentation;
    std::unique_ptr<MonitorScreenController> controller;
};

TEST_F(MonitorScreenControllerTest, FirstShowMakesTheWindowOnTheScreenAndHidesThePointerUntilItMoves) {
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_EQ(std::as_const(*controller).state().phase(), MonitorStandby::Phase::waiting);
    controller->show(true);
    MonitorDisplayWindow* window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title().toStdString(), "Morvane — No signal");
    EXPECT_EQ(window->window()->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(presentation->displayedWindow(), window);
    EXPECT_TRUE(controller->pointerHidden());
    EXPECT_EQ(window->window()->cursor().shape(), Qt::BlankCursor);
    EXPECT_TRUE(testing::spinUntil([&] { return window->isExposed(); }, 20000));
    EXPECT_TRUE(waitingSceneOnScreen("waiting-on-screen"));

    moveMouse();
    EXPECT_FALSE(controller->pointerHidden());
    EXPECT_NE(window->window()->cursor().shape(), Qt::BlankCursor);
}

TEST_F(MonitorScreenControllerTest, EscapeReachesTheOwnerOnlyWhenItListens) {
    controller->show(true);
    press(Qt::Key_Escape);  // nobody listens yet: nothing happens
    int escapes = 0;
    controller->onEscape = [&] { escapes++; };
    press(Qt::Key_Escape);
    press(Qt::Key_A);
    EXPECT_EQ(escapes, 1);
}

TEST_F(MonitorScreenControllerTest, CloseLetsThePointerShowAndTheNextShowReusesTheWindow) {
    // Both calls must cope with a controller that has not made its window.
    controller->hide();  // no window yet: nothing happens
    controller->close();
    controller->show(true);
    MonitorDisplayWindow* first = controller->window();
    controller->hide();
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(controller->pointerHidden());  // hiding alone keeps it hidden until the mouse moves
    controller->close();
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(controller->pointerHidden());
    // close() also takes the window off the presentation, yet the controller keeps it, as the next
    // show proves by returning the same pointer.
    EXPECT_EQ(presentation->displayedWindow(), nullptr);

    // With false the pointer is left visible, unlike the show(true) above.
    controller->show(false);
    EXPECT_EQ(controller->window(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(controller->pointerHidden());
    EXPECT_EQ(presentation->displayedWindow(), first);
}

// As a session goes on the covered screen: the renderer is made under the waiting screen, which
// hides once the picture shows and comes back when the session's renderer is gone. The waiting
// screen's scene must draw again.
TEST_F(MonitorScreenControllerTest, WaitingSceneDrawsAgainAfterASession) {
    // The old controller must go before the presentation it refers to is replaced. The new
    // presentation is made without false, so it follows the real desktop as in a session.
    controller.reset();
    presentation = std::make_unique<MonitorPresentation>(mainQueue);
    controller = std::make_unique<MonitorScreenController>(*presentation);
    presentation->setFullscreen(true);
    controller->show(true);
    ASSERT_TRUE(waitingSceneOnScreen("waiting-before-session"));
    {
        // The inner block ends the renderer's life before the waiting screen is shown again, which
        // is the order at the end of a session.
        Renderer renderer(*presentation);
        renderer.show();
        controller->hide();
        testing::CompletionRecord record;
        renderer.display(testing::rawUpdate(1, 256, 128, true, {}, testing::pattern), record.completion());
        // Waiting for the single completion makes sure the update was dealt with before the
        // renderer closes.
        ASSERT_TRUE(testing::spinUntil([&] { return record.count() == 1; }));
        EXPECT_EQ(record.text(), "");
        renderer.close();
    }
    controller->show(true);
    EXPECT_TRUE(waitingSceneOnScreen("waiting-after-session"));
}

}  // namespace
}  // namespace morvane::viewer::display
