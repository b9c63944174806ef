/*
 * Tests how MonitorPresentation covers the screen, holds the cover through a short loss of focus
 * and releases it after a long one. Most tests call the presentation's event methods themselves
 * and run its queue by hand, so time passes for the hold only while the queue runs. Results are
 * read from the presentation's state, from the reports it sends and from the shared display log
 * after a mark. The last two tests use real windows on the X server, where focus and window
 * manager requests come from outside the presentation.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "tests/viewer/display/display_test_support.h"
#include "tests/viewer/display/x11_probe.h"
#include "viewer/display/monitor_display_window.h"
#include "viewer/display/monitor_presentation.h"
#include "viewer/display_events.h"

namespace morvane::viewer::display::testing {
namespace {

// The display log from a mark on: the log is shared by the whole program.
class LogMark {
  public:
    // The number makes each mark's text its own. It must be noted after mark_ is set, and before
    // the actions whose log lines are to be counted.
    LogMark() : mark_("test mark " + std::to_string(++counter())) { DisplayEvents::shared().note(mark_); }
    std::string since() const {
        const std::string report = DisplayEvents::shared().report();
        const auto at = report.rfind(mark_);
        // When the mark is not in the report, the whole report is returned, so lines from before
        // the mark would count as well.
        return at == std::string::npos ? report : report.substr(at + mark_.size());
    }
    int count(const std::string& text) const {
        const std::string log = since();
        int found = 0;
        // Counts places where the text starts, so a short text also matches inside longer lines:
        // "Window frame" finds each frame note, whatever its numbers.
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++found;
        return found;
    }

  private:
    // One counter for the whole program, as the log is; a counter per object would repeat the same
    // mark in later tests.
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::string mark_;
};

// The presentation with its desktop events given by the test and its hold on a loop the test runs.
class PresentationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mainQueue = platform::dispatch::LoopMainQueue::create();
        // The false keeps desktop events out, so a loss or regain happens only when a test calls
        // for it. The real desktop test below leaves this argument out.
        presentation = std::make_unique<MonitorPresentation>(mainQueue, false);
        presentation->onReport = [this](const std::string& report) { reports.push_back(report); };
        picture = std::make_unique<MonitorDisplayWindow>(nullptr, "Morvane Display");
        waiting = std::make_unique<MonitorDisplayWindow>(nullptr, "Morvane — No signal");
        presentation->registerWindow(picture.get());
        presentation->registerWindow(waiting.get());
    }

    // Brings the picture window to the covering state most tests start from. The ASSERT macros
    // need a void function, and a failure leaves only this helper: the calling test goes on.
    void cover() {
        presentation->setFullscreen(true);
        presentation->show(picture.get(), true);
        ASSERT_TRUE(presentation->covering());
        ASSERT_EQ(presentation->presentationOptions(), MonitorPresentation::coveringOptions);
        ASSERT_EQ(picture->level(), MonitorPresentation::monitorLevel);
    }

    // The hold ends only while this runs. Its length shows in the report text as 0.5 s, so 100 ms
    // stays inside it and 700 ms goes past it.
    void runQueue(int milliseconds) { mainQueue->runFor(std::chrono::milliseconds(milliseconds)); }

    std::shared_ptr<platform::dispatch::LoopMainQueue> mainQueue;
    std::unique_ptr<MonitorPresentation> presentation;
    std::unique_ptr<MonitorDisplayWindow> picture;
    std::unique_ptr<MonitorDisplayWindow> waiting;
    std::vector<std::string> reports;
};

TEST_F(PresentationTest, LossEndedWithinTheHoldNeverUncovers) {
    cover();
    LogMark mark;
    presentation->loseForeground("another app");
    runQueue(100);
    EXPECT_TRUE(presentation->covering());
    presentation->regainForeground();
    // Runs past the time at which the hold would have ended, which shows that the regain cancelled
    // it and did not merely come first.
    runQueue(700);
    EXPECT_TRUE(presentation->covering());
    EXPECT_EQ(presentation->focusLosses(), 1);
    EXPECT_EQ(presentation->briefLosses(), 1);
    // One report comes from the loss and one from the return. The test below, where the focus
    // never comes back, gets a single report.
    ASSERT_EQ(reports.size(), 2u);
    // Searching backwards from position 0 tests for a prefix; the time after "at " varies and is
    // left out.
    EXPECT_EQ(reports[1].rfind(
                  "Focus taken from the display: 1 (1 under 0.5 s, held covered). Last: another app at ", 0),
              0u)
        << reports[1];
    EXPECT_EQ(mark.count("Panels uncovered"), 0);
    EXPECT_EQ(mark.count("Focus back within the hold"), 1);
}

TEST_F(PresentationTest, LossOutlastingTheHoldUncovers) {
    cover();
    LogMark mark;
    presentation->loseForeground("Viewer resigned active");
    // A second loss while the hold runs is ignored: no count, no note, no new hold.
    presentation->loseForeground("another app");
    EXPECT_EQ(presentation->focusLosses(), 1);
    runQueue(700);
    EXPECT_FALSE(presentation->covering());
    EXPECT_FALSE(presentation->foreground());
    EXPECT_EQ(presentation->presentationOptions(), 0u);
    EXPECT_EQ(picture->level(), 0);
    EXPECT_EQ(waiting->level(), 0);
    EXPECT_EQ(mark.count("Focus loss lasted; panel cover released"), 1);
    EXPECT_EQ(mark.count("Focus lost: "), 1);
    EXPECT_EQ(mark.count("Panels uncovered"), 1);
    // Only the picture window was raised, to monitorLevel, so one level change is noted although
    // both windows end at 0.
    EXPECT_EQ(mark.count("Window level 103 → 0"), 1);
    // Without the foreground a loss is ignored.
    presentation->loseForeground("another app");
    EXPECT_EQ(presentation->focusLosses(), 1);
    // Neither the release of the cover nor the two ignored losses sends a report.
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(PresentationTest, RegainWithoutHoldReappliesAndFullscreenOffUncovers) {
    cover();
    LogMark mark;
    // No loss came before, so there is no hold to cancel: the cover is applied again and no brief
    // loss is counted.
    presentation->regainForeground();
    EXPECT_EQ(mark.count("Panel covering re-applied (covering)"), 1);
    EXPECT_EQ(presentation->briefLosses(), 0);
    // Turning fullscreen off uncovers at once; the queue is not run here.
    presentation->setFullscreen(false);
    EXPECT_EQ(presentation->presentationOptions(), 0u);
    EXPECT_EQ(picture->level(), 0);
    EXPECT_EQ(mark.count("Panels uncovered"), 1);
}

TEST_F(PresentationTest, KeyWindowDecidesFocusAndHidingAnotherWindowOnlyCancelsTheHold) {
    cover();
    QWindow other;
    other.setTitle("Controls");
    LogMark mark;
    // The other window was never registered, so the display loses the focus and the cover drops
    // without a hold. The log names the window by its title.
    presentation->windowBecameKey(&other);
    EXPECT_FALSE(presentation->displayHasFocus());
    EXPECT_FALSE(presentation->covering());
    EXPECT_EQ(mark.count("Key window: Controls"), 1);
    // A registered window that becomes key takes over as the displayed one: the cover returns, and
    // the raised level moves from the picture window to this one.
    presentation->windowBecameKey(waiting->window());
    EXPECT_TRUE(presentation->covering());
    EXPECT_EQ(presentation->displayedWindow(), waiting.get());
    EXPECT_EQ(waiting->level(), MonitorPresentation::monitorLevel);
    EXPECT_EQ(picture->level(), 0);

    presentation->loseForeground("another app");
    // The picture window is no longer the displayed one, so hiding it leaves the cover and the
    // displayed window alone but still ends the running hold.
    presentation->hide(picture.get());
    runQueue(700);
    // The hold is gone, so the loss no longer releases the cover.
    EXPECT_TRUE(presentation->covering());
    EXPECT_EQ(presentation->displayedWindow(), waiting.get());
    EXPECT_EQ(mark.count("Focus loss lasted"), 0);
}

TEST_F(PresentationTest, ScreenChangeFitsEveryWindowAndNotesEachMove) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    picture->window()->setGeometry(10, 20, 300, 200);
    waiting->window()->setGeometry(0, 0, 100, 100);
    LogMark mark;
    presentation->screenParametersChanged();
    EXPECT_EQ(picture->window()->geometry(), screen);
    EXPECT_EQ(waiting->window()->geometry(), screen);
    EXPECT_EQ(mark.count("Screen parameters changed"), 1);
    EXPECT_EQ(mark.count("Window frame {{10, 20}, {300, 200}} → {{0, 0}, {" + std::to_string(screen.width()) +
                         ", " + std::to_string(screen.height()) + "}}"),
              1)
        << mark.since();
    presentation->screenParametersChanged();
    // Both notes come from the first call, one per window. The second call finds the windows
    // already fitting the screen and adds none.
    EXPECT_EQ(mark.count("Window frame"), 2);
}

TEST_F(PresentationTest, EscapeGoesToItsCallbackAndOtherKeysToTheWindow) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Without a callback nothing happens, and the key is consumed.
    EXPECT_TRUE(picture->eventFilter(picture->window(), &escape));
    int escapes = 0;
    picture->onEscape = [&] { ++escapes; };
    // Sent through Qt this time, so the test also covers the way from the window to the callback,
    // not just the filter's answer.
    QCoreApplication::sendEvent(picture->window(), &escape);
    EXPECT_EQ(escapes, 1);
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    // False lets Qt pass the key on to the window.
    EXPECT_FALSE(picture->eventFilter(picture->window(), &letter));
    EXPECT_EQ(escapes, 1);
}

// The real desktop: a second X client takes the keyboard focus from the covering window.
TEST(PresentationOnTheDesktop, AnotherClientTakingFocusIsALoss) {
    auto mainQueue = platform::dispatch::LoopMainQueue::create();
    MonitorPresentation presentation(mainQueue);
    MonitorDisplayWindow window(nullptr, "Morvane Display");
    presentation.registerWindow(&window);
    presentation.setFullscreen(true);
    presentation.show(&window, true);
    // The focus must have arrived before another client takes it, since a loss without the
    // foreground is not counted. Passing the queue lets spinUntil run it between Qt's events; the
    // hold needs that to end.
    ASSERT_TRUE(
        spinUntil([&] { return QGuiApplication::focusWindow() == window.window(); }, 5000, mainQueue.get()));
    EXPECT_TRUE(presentation.covering());

    FocusTaker taker;
    EXPECT_TRUE(spinUntil([&] { return presentation.focusLosses() == 1; }, 5000, mainQueue.get()));
    EXPECT_TRUE(spinUntil([&] { return !presentation.covering(); }, 5000, mainQueue.get()));
    // The loss outlasted the hold, so it is counted but not as one under 0.5 s.
    EXPECT_EQ(
        presentation.report().rfind(
            "Focus taken from the display: 1 (0 under 0.5 s, held covered). Last: Viewer resigned active at ",
            0),
        0u);
}

// The window manager is asked to keep a covering window above the others on every show and to let
// it go when the level drops; the native window, with every drawing surface made for it, stays the
// same all along.
TEST(DisplayWindowOnTheDesktop, LevelAsksTheWindowManagerAndKeepsTheNativeWindow) {
    // Created before the window, so that it is there when the first request goes out.
    KeepAboveRequests requests;
    MonitorDisplayWindow window(nullptr, "Morvane Display");
    window.setLevel(MonitorPresentation::monitorLevel);  // hidden: asked once it shows
    window.setCovering(true);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.isExposed(); }));
    const auto native = static_cast<unsigned long>(window.window()->winId());
    // The window is still shown, so the drop to 0 is asked for right away: the second of the three
    // requests.
    window.setLevel(0);
    window.setCovering(false);
    window.hide();
    window.show();  // level 0: nothing to ask
    window.hide();
    // Set while hidden again, so the third request waits for the show() that follows.
    window.setLevel(MonitorPresentation::monitorLevel);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.isExposed(); }));
    // Two rounds of hiding and showing lie between the readings; a window made anew would have
    // another id.
    EXPECT_EQ(static_cast<unsigned long>(window.window()->winId()), native);

    const auto asked = requests.take();
    // An ASSERT, because the lines below index the list.
    ASSERT_EQ(asked.size(), 3u);
    for (const auto& request : asked)
        EXPECT_EQ(request.window, native);
    EXPECT_TRUE(asked[0].above);
    EXPECT_FALSE(asked[1].above);
    EXPECT_TRUE(asked[2].above);
}

}  // namespace
}  // namespace morvane::viewer::display::testing
