#include "tests/app/controls/fake_viewer_model.h"
#include "tests/app/controls/quick_fixture.h"
#include "viewer/display/monitor_screen.h"
#include "viewer/display/monitor_screen_state.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace morvane::app::testing {
namespace {

// Where OpenGL is missing as well as Vulkan, Qt Quick draws with its software scene graph, which
// renders neither layers nor shader effects.
class SoftwareSceneGraph : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        prepareQuick();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    void SetUp() override { prepareQuick(); }
};

// The brightest of the pixels within `reach` of the point.
int brightestNear(const QImage& image, QPointF point, int reach) {
    int best = 0;
    for (int y = int(point.y()) - reach; y <= int(point.y()) + reach; ++y)
        for (int x = int(point.x()) - reach; x <= int(point.x()) + reach; ++x)
            if (image.rect().contains(x, y)) {
                const QRgb pixel = image.pixel(x, y);
                best = std::max({best, qRed(pixel), qGreen(pixel), qBlue(pixel)});
            }
    return best;
}

// Extremes of one channel-wise measure over the item's area on the screen.
int extremeIn(const QImage& image, QQuickItem* item, bool whitest) {
    const QRect area =
        item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect() & image.rect();
    int best = whitest ? 0 : 255;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            best = whitest ? std::max(best, std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)}))
                           : std::min(best, std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}));
        }
    return best;
}

// A point of the ring's rim on the screen: the ellipse of 730 x 270 about (740, 860) of the 1440 x
// 900 canvas, turned by -17 degrees, with the canvas scaled to cover the screen about its centre.
QPointF rimPoint(double degrees, QSize screen) {
    const double angle = degrees * std::numbers::pi / 180, turn = -17 * std::numbers::pi / 180;
    const double x = 730 * std::cos(angle), y = 270 * std::sin(angle);
    const double canvasX = 740 + x * std::cos(turn) - y * std::sin(turn);
    const double canvasY = 860 + x * std::sin(turn) + y * std::cos(turn);
    const double scale = std::max(screen.width() / 1440.0, screen.height() / 900.0);
    return {screen.width() / 2.0 + (canvasX - 720) * scale, screen.height() / 2.0 + (canvasY - 450) * scale};
}

TEST_F(SoftwareSceneGraph, TheWaitingScreenDrawsItsRingAndItsTexts) {
    viewer::display::MonitorScreenState state;
    auto window = viewer::display::MonitorScreen::makeWindow(&state, QGuiApplication::primaryScreen());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    QTest::qWait(50);
    const QImage image = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    keep(image, "software-waiting-screen");

    // The upper arc of the rim, the part on the screen, is bright all along.
    int dim = 0;
    for (double degrees = -130; degrees <= -20; degrees += 10)
        if (brightestNear(image, rimPoint(degrees, image.size()), 6) < 120) ++dim;
    EXPECT_EQ(dim, 0);
    auto* root = window->rootObject();
    EXPECT_GT(extremeIn(image, root->findChild<QQuickItem*>("title"), true), 200);
    EXPECT_GT(extremeIn(image, root->findChild<QQuickItem*>("hint"), true), 80);
}

TEST_F(SoftwareSceneGraph, TheControlsStayLegible) {
    FakeViewerModel model;
    model.gpuReady = true;
    auto view = QuickView::controls(&model);
    ASSERT_NE(view->root(), nullptr);
    EXPECT_EQ(view->window().rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    const QImage image = view->grab();
    keep(image, "software-controls");
    // Dark text on the light window, the secondary text lighter, white on the purple button.
    EXPECT_LT(extremeIn(image, view->find("headline"), false), 60);
    EXPECT_LT(extremeIn(image, view->find("explanation"), false), 150);
    EXPECT_GT(extremeIn(image, view->find("showDisplay"), true), 200);
    EXPECT_GT(extremeIn(image, view->find("keepAwakeCard"), true), 240);
}

}  // namespace
}  // namespace morvane::app::testing
