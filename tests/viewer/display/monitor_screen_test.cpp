/*
 * Checks the waiting screen in two layers: the state object that turns phase, problem and seconds
 * into texts, and the Qt Quick window that draws that state. The window tests change the state,
 * wait for a new frame, then read the picture back and measure its pixels. Items are found by
 * object name and their areas mapped to the scene, so layout and drawing are checked together. The
 * pixel positions and sizes expect a 2560 by 1440 screen.
 */
#include "viewer/display/monitor_screen.h"
#include "viewer/display/monitor_screen_state.h"

#include <gtest/gtest.h>
#include "tests/viewer/display/display_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <memory>

namespace morvane::viewer::display {
namespace {

using Phase = MonitorStandby::Phase;

TEST(MonitorScreenState, TextsFollowPhaseProblemAndSeconds) {
    struct Case {
        Phase phase;
        std::optional<std::string> problem;
        std::optional<std::int64_t> seconds;
        const char* title;
        const char* hint;
        const char* countdown;
        bool dark;
    };
    // A problem replaces both title and hint whatever the phase, as the waiting and connecting
    // rows show, and must outlive the table because rows keep pointers into this string.
    const std::string gpu = "Open Controls with Escape to check this display’s GPU.";
    const Case cases[] = {
        {Phase::waiting, {}, 60, "No signal", "Connect your Mac.", "Sleep in 01:00", false},
        {Phase::connecting, {}, 59, "Connecting", "", "Sleep in 00:59", false},
        {Phase::waiting, gpu, 0, "Check display", gpu.c_str(), "Sleep in 00:00", false},
        {Phase::connecting, gpu, 125, "Check display", gpu.c_str(), "Sleep in 02:05", false},
        {Phase::streaming, {}, {}, "No signal", "Connect your Mac.", "", false},
        {Phase::standby, {}, {}, "No signal", "Connect your Mac.", "", true},
        {Phase::stopped, {}, {}, "No signal", "Connect your Mac.", "", true},
    };
    // Each row starts from a new state, so nothing carries over. For 125 seconds the countdown is
    // 2 full minutes and 5 left, "02:05"; without seconds it is empty.
    for (const Case& c : cases) {
        MonitorScreenState state;
        state.setPhase(c.phase);
        state.setProblem(c.problem);
        state.setSeconds(c.seconds);
        EXPECT_EQ(state.title().toStdString(), c.title);
        EXPECT_EQ(state.hint().toStdString(), c.hint);
        EXPECT_EQ(state.countdown().toStdString(), c.countdown);
        EXPECT_EQ(state.dark(), c.dark);
        EXPECT_EQ(state.showsProblem(), c.problem.has_value());
    }
    EXPECT_EQ(MonitorScreenState::minutesAndSeconds(3599).toStdString(), "59:59");
}

TEST(MonitorScreenState, StartsWaitingWithSixtySecondsAndSignalsOnlyChanges) {
    MonitorScreenState state;
    EXPECT_EQ(state.phase(), Phase::waiting);
    EXPECT_EQ(state.seconds(), std::optional<std::int64_t>(60));
    EXPECT_FALSE(state.problem());

    int phase = 0, seconds = 0, problem = 0;
    QObject::connect(&state, &MonitorScreenState::phaseChanged, [&] { phase++; });
    QObject::connect(&state, &MonitorScreenState::secondsChanged, [&] { seconds++; });
    QObject::connect(&state, &MonitorScreenState::problemChanged, [&] { problem++; });
    // These three set the values the state already has, so no signal may fire.
    state.setPhase(Phase::waiting);
    state.setSeconds(60);
    state.setProblem(std::nullopt);
    EXPECT_EQ(phase + seconds + problem, 0);
    state.setPhase(Phase::standby);
    state.setSeconds(std::nullopt);
    // Going from 60 to no value signalled once; repeating it is no change, so the count stays at
    // 1.
    state.setSeconds(std::nullopt);
    state.setProblem(std::string("x"));
    EXPECT_EQ(phase, 1);
    EXPECT_EQ(seconds, 1);
    EXPECT_EQ(problem, 1);
    // Missing seconds appear as an invalid QVariant, which QML sees as undefined and can tell from
    // a countdown of 0.
    EXPECT_FALSE(state.property("seconds").isValid());
    EXPECT_EQ(state.property("problem").toString(), "x");
}

// The waiting screen on the whole Xvfb screen, drawn by Qt Quick through Vulkan on lavapipe.
class MonitorScreenWindow : public ::testing::Test {
  protected:
    // The API has to be chosen before the first Quick window exists, so it is set once for the
    // suite and not in SetUp.
    static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Vulkan); }

    void SetUp() override {
        window = MonitorScreen::makeWindow(&state, QGuiApplication::primaryScreen());
        window->show();
        // Nothing is rendered before the window is exposed, so the tests wait for that before they
        // grab or ask about the renderer.
        ASSERT_TRUE(testing::spinUntil([&] { return window->isExposed(); }, 20000));
    }

    // Searches the whole tree below the root by objectName and gives null if no item has that
    // name, so the names used here must match the scene's.
    QQuickItem* find(const char* name) const {
        return window->rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name));
    }

    // Reads back what the scene shows once every change is drawn; keeps a copy beside the tests.
    QImage grab(const char* name) {
        int frames = 0;
        auto connection = QObject::connect(window.get(), &QQuickWindow::frameSwapped, [&] { frames++; });
        // Asks for a frame even if the scene has nothing new to draw; otherwise a still scene
        // could leave the wait below without a swap to count.
        window->update();
        EXPECT_TRUE(testing::spinUntil([&] { return frames >= 1; }, 20000));
        // The callback refers to the local counter, so it must be cut off before this function
        // returns.
        QObject::disconnect(connection);
        QImage image = window->grabWindow().convertToFormat(QImage::Format_RGB32);
        QDir().mkpath("screenshots");
        image.save(QString("screenshots/waiting-%1.png").arg(name));
        return image;
    }

    // Declared before the window, which is given its address, so it is destroyed after the window.
    MonitorScreenState state;
    std::unique_ptr<QQuickView> window;
};

// The strongest channel decides, so a result of 0 means that red, green and blue are all 0.
int brightness(QRgb pixel) {
    return std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
}

// How white the whitest pixel inside the item's area on the screen is: text is white at some
// opacity, the background is coloured.
int whitestIn(const QImage& image, QQuickItem* item) {
    // Mapping to the scene applies the scaling of the item and its parents, and the result is
    // rounded outwards so edge pixels count. An area outside the image leaves nothing to scan and
    // gives 0.
    const QRect area =
        item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect() & image.rect();
    int best = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, std::min({qRed(image.pixel(x, y)), qGreen(image.pixel(x, y)),
                                            qBlue(image.pixel(x, y))}));
    return best;
}

TEST_F(MonitorScreenWindow, IsAFramelessWindowOverTheWholeScreen) {
    EXPECT_EQ(window->title().toStdString(), "Morvane — No signal");
    EXPECT_TRUE(window->flags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->geometry(), QGuiApplication::primaryScreen()->geometry());
    // Asks the running scene graph which API it uses, which it can answer because SetUp waited for
    // exposure.
    EXPECT_EQ(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Vulkan);
}

TEST_F(MonitorScreenWindow, EachPhaseDrawsItsScreenAndStandbyIsAllBlack) {
    const QImage waiting = grab("waiting");
    ASSERT_EQ(waiting.size(), QSize(2560, 1440));
    EXPECT_GT(whitestIn(waiting, find("title")), 200);
    // The limit is lower than the title's 200 because the hint is drawn fainter.
    EXPECT_GT(whitestIn(waiting, find("hint")), 80);
    // The background glows: violet towards the lower left, the ring's cyan further right.
    const QRgb glow = waiting.pixel(int(0.2 * 2560), int(0.80 * 1440));
    EXPECT_GT(qBlue(glow), qGreen(glow) + 20);
    EXPECT_GT(qBlue(glow), 40);

    state.setPhase(Phase::connecting);
    const QImage connecting = grab("connecting");
    EXPECT_GT(whitestIn(connecting, find("title")), 200);
    // Connecting has an empty hint, and the item is then hidden instead of leaving a gap.
    EXPECT_FALSE(find("hint")->isVisible());

    state.setPhase(Phase::waiting);
    state.setProblem(std::string("Open Controls with Escape to check this display’s GPU."));
    const QImage problem = grab("problem");
    EXPECT_GT(whitestIn(problem, find("hint")), 80);
    // The width is in the item's own units, before the scene is scaled, so it does not depend on
    // the screen's size.
    EXPECT_LE(find("hint")->width(), 600);
    // The state still has its starting 60 seconds, and a problem must not hide the countdown.
    EXPECT_TRUE(find("countdown")->isVisible());

    for (Phase dark : {Phase::standby, Phase::stopped}) {
        state.setPhase(dark);
        state.setSeconds(std::nullopt);
        const QImage black = grab(dark == Phase::standby ? "standby" : "stopped");
        int brightest = 0;
        for (int y = 0; y < black.height(); ++y)
            for (int x = 0; x < black.width(); ++x)
                brightest = std::max(brightest, brightness(black.pixel(x, y)));
        // Scans the whole picture, so a single faint pixel left from the glow or the text fails
        // the test.
        EXPECT_EQ(brightest, 0);
    }
}

TEST_F(MonitorScreenWindow, CountdownShowsMinutesAndSecondsOrHidesWhileTheControlsHintStays) {
    struct Case {
        std::optional<std::int64_t> seconds;
        const char* text;
    };
    // Zero and no value must differ: 0 still shows "Sleep in 00:00", while an absent value hides
    // the group.
    for (const Case& c : {Case{0, "Sleep in 00:00"}, Case{125, "Sleep in 02:05"}, Case{{}, ""}}) {
        state.setSeconds(c.seconds);
        const QImage image =
            grab(c.seconds ? (*c.seconds == 0 ? "countdown-0" : "countdown-125") : "no-countdown");
        QQuickItem* group = find("countdown");
        EXPECT_EQ(group->isVisible(), c.seconds.has_value());
        EXPECT_EQ(find("countdownText")->property("text").toString().toStdString(), c.text);
        // A hidden group still has an area, which then holds just background and must stay at 70
        // or below. One comparison thus covers both the shown and the hidden case.
        EXPECT_EQ(whitestIn(image, group) > 70, c.seconds.has_value());
        QQuickItem* hint = find("controlsHint");
        EXPECT_TRUE(hint->isVisible());
        EXPECT_GT(whitestIn(image, hint), 70);
        // The key cap and "Controls" stay at the right edge of the padded canvas.
        const QRectF area = hint->mapRectToScene(QRectF(0, 0, hint->width(), hint->height()));
        // The canvas is 1440 * 1.6 = 2304 pixels wide, which leaves 128 on each side. With the
        // padding of 60 * 1.6 = 96 the right edge is at 2560 - 128 - 96 = 2336.
        EXPECT_NEAR(area.right(), 2560 - (2560 - 1440 * 1.6) / 2 - 60 * 1.6, 1.0);
    }
}

TEST_F(MonitorScreenWindow, LabelsFitAndTheBackgroundCoversTheScreen) {
    QQuickItem* labels = find("labels");
    QQuickItem* background = find("background");
    // Dividing the areas checked below by the scales gives 1440 by 900 for both items. The screen
    // allows 2560 / 1440 = 1.7778 across and 1440 / 900 = 1.6 down: the labels take the smaller so
    // they fit, the background the larger so no edge stays bare.
    EXPECT_NEAR(labels->scale(), 1.6, 1e-9);
    EXPECT_NEAR(background->scale(), 2560.0 / 1440.0, 1e-9);
    EXPECT_NEAR(background->scale(), 1.7778, 1e-4);
    const QRectF labelArea = labels->mapRectToScene(QRectF(0, 0, labels->width(), labels->height()));
    const QRectF backgroundArea =
        background->mapRectToScene(QRectF(0, 0, background->width(), background->height()));
    // Both centred; the labels wholly inside the screen, the background over all of it and cut off.
    EXPECT_NEAR(labelArea.center().x(), 1280, 0.5);
    EXPECT_NEAR(labelArea.center().y(), 720, 0.5);
    EXPECT_NEAR(labelArea.height(), 1440, 0.5);
    EXPECT_NEAR(labelArea.width(), 2304, 0.5);
    EXPECT_NEAR(backgroundArea.center().x(), 1280, 0.5);
    EXPECT_NEAR(backgroundArea.center().y(), 720, 0.5);
    EXPECT_NEAR(backgroundArea.width(), 2560, 0.5);
    // 900 * 1.7778 = 1600 is 160 more than the screen's height, so 80 pixels are cut off at the
    // top and 80 at the bottom.
    EXPECT_NEAR(backgroundArea.height(), 1600, 0.5);
}

}  // namespace
}  // namespace morvane::viewer::display
