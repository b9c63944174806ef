/*
 * Grabs pictures of the controls window and of single QML items and judges them in two ways. Whole
 * pictures are compared with stored references by name, while chosen pixels are measured against
 * palette colours, which states the intended colour apart from any reference. The window tests set
 * up the fake model, build a view on it and grab; the others build a small QML scene of known
 * size, so fixed pixel positions can be used.
 */
#include "app/controls/control_palette.h"
#include "app/controls/control_settings.h"
#include "app/controls/viewer_controls.h"
#include "tests/app/controls/fake_support_report.h"
#include "tests/app/controls/fake_viewer_model.h"
#include "tests/app/controls/quick_fixture.h"

#include <gtest/gtest.h>
#include <QQuickItem>

namespace morvane::app::testing {
namespace {

// The look of the window and of the kit's pictures, against stored references and at key pixels.
class ControlsScreenshot : public ::testing::Test {
  protected:
    void SetUp() override { prepareQuick(); }

    // A mismatch is recorded without ending the test, so later screens in the same test are still
    // compared.
    void expectScreen(const QString& name, QuickView& view) {
        const QImage image = view.grab();
        EXPECT_TRUE(matchesReference(image, name));
    }

    // This only opens sections and does not close them, so a test that wants the collapsed page
    // must take that picture first.
    void openHelp(QuickView& view, bool expandAll) {
        view.root()->setProperty("page", 1);
        if (expandAll)
            for (const char* section : {"advancedDiagnostics", "displayCheck"})
                view.find(section)->setProperty("expanded", true);
        // Scroll down so the sections are in the picture.
        view.grab();
        // Positions are read after the grab, once the opened sections have their final heights.
        // The scroll stops at the content's end: with a content height of 1,000, a visible height
        // of 400 and a target of 700, contentY becomes 600.
        QQuickItem* scroll = view.find("scroll");
        QQuickItem* content = scroll->property("contentItem").value<QQuickItem*>();
        const double top = view.find("advancedDiagnostics")->mapToItem(content, QPointF(0, 0)).y() - 40;
        scroll->setProperty("contentY",
                            std::min(top, scroll->property("contentHeight").toDouble() - scroll->height()));
    }

    FakeViewerModel model;
};

// The largest difference in a single channel, ignoring alpha: (10, 20, 30) against (12, 25, 30)
// gives 5.
int distance(QRgb a, QColor b) {
    return std::max(
        {std::abs(qRed(a) - b.red()), std::abs(qGreen(a) - b.green()), std::abs(qBlue(a) - b.blue())});
}

// The pixel of the item's area closest to the colour, and how close it came.
int closestIn(const QImage& image, QQuickItem* item, QColor colour) {
    // Scene coordinates serve directly as pixel coordinates, so the picture must have one pixel
    // per unit and contain the whole item.
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // 255 is the largest distance possible, and also the answer for an item without area.
    int best = 255;
    for (int y = int(area.top()); y < int(area.bottom()); ++y)
        for (int x = int(area.left()); x < int(area.right()); ++x)
            best = std::min(best, distance(image.pixel(x, y), colour));
    return best;
}

TEST_F(ControlsScreenshot, DisplayPageInItsStates) {
    struct Case {
        const char* name;
        bool hasPicture, gpuFailed, gpuReady;
    };
    // The flags come in the order picture, failed, ready. They are set before the view is built,
    // so no publish is needed, and each case gets a new view.
    for (const Case& c :
         {Case{"display-connected", true, false, true}, Case{"display-attention", false, true, false},
          Case{"display-checking", false, false, false}}) {
        SCOPED_TRACE(c.name);
        model.hasPicture = c.hasPicture;
        model.gpuFailed = c.gpuFailed;
        model.gpuReady = c.gpuReady;
        auto view = QuickView::controls(&model);
        expectScreen(c.name, *view);
    }
}

TEST_F(ControlsScreenshot, ConnectedPillIsGreenAndOtherwiseSecondary) {
    model.hasPicture = true;
    auto view = QuickView::controls(&model);
    QQuickItem* pill = view->find("pill");
    ASSERT_NE(pill, nullptr);
    // One nearly green pixel anywhere in the pill is enough here. Below, even the closest pixel
    // must be more than 60 away, a wide gap that blended edges should not blur.
    EXPECT_LE(closestIn(view->grab(), pill, ControlPalette::green()), 12);
    model.hasPicture = false;
    model.gpuReady = true;
    model.publish();
    EXPECT_GT(closestIn(view->grab(), pill, ControlPalette::green()), 60);
}

TEST_F(ControlsScreenshot, HelpPageCollapsedAndOpened) {
    model.gpuReady = true;
    model.gpuCheck = "Morvane Viewer dev\nTexture check passed.\nBlock check passed.\nLarge update passed.";
    model.discoveryDiagnostic = "en7: fe80::1 (cable)\nwlan0: skipped, Wi-Fi";
    auto view = QuickView::controls(&model);
    openHelp(*view, false);
    expectScreen("help-collapsed", *view);
    openHelp(*view, true);
    expectScreen("help-opened", *view);
}

TEST_F(ControlsScreenshot, SupportReportCollectingAndDone) {
    model.gpuReady = true;
    // Declared before the view, which holds only a pointer to it, so the report outlives the
    // window.
    FakeSupportReport report;
    report.reportText = "{}";
    report.busy = true;
    report.message = "Collecting setup and connection details…";
    auto view = QuickView::controls(&model);
    view->root()->setProperty("support", QVariant::fromValue<QObject*>(&report));
    openHelp(*view, true);
    expectScreen("help-support-collecting", *view);
    report.busy = false;
    report.message = "Report saved on this Mac. Nothing was uploaded.";
    // The same window is kept, so this also checks that it follows a report that finishes while
    // shown, with the scroll position unchanged.
    report.publish();
    expectScreen("help-support-done", *view);
}

TEST_F(ControlsScreenshot, DarkAppearance) {
    // Set before the window is made, so both pictures use the dark colours from the start.
    useDarkPalette();
    model.gpuReady = true;
    auto view = QuickView::controls(&model);
    expectScreen("display-dark", *view);
    openHelp(*view, true);
    expectScreen("help-dark", *view);
}

TEST_F(ControlsScreenshot, ReducedTransparencyAndIncreasedContrast) {
    model.gpuReady = true;
    auto view = QuickView::controls(&model);
    registerControlKit()->setReduceTransparency(true);
    expectScreen("display-reduce-transparency", *view);
    // Switched off again so that the next picture shows increased contrast alone. The calls reach
    // one shared kit, which the existing window follows.
    registerControlKit()->setReduceTransparency(false);
    registerControlKit()->setIncreaseContrast(true);
    expectScreen("display-increase-contrast", *view);
}

TEST_F(ControlsScreenshot, MarkFillsTheShorterSideAtTheLeadingEnd) {
    QuickView square("Rectangle { color: \"white\"; VaneMark { width: 40; height: 40 } }", {40, 40});
    const QImage small = square.grab();
    EXPECT_TRUE(matchesReference(small, "mark-40x40"));
    QuickView oblong("Rectangle { color: \"white\"; VaneMark { width: 80; height: 40 } }", {80, 40});
    const QImage wide = oblong.grab();
    EXPECT_TRUE(matchesReference(wide, "mark-80x40"));
    // The same 40-point mark at the leading end; the trailing half stays empty.
    for (int y = 0; y < 40; ++y) {
        // The assertions stop at the first differing pixel instead of reporting up to 1,600.
        // Columns 40 and 41, where the mark ends, are left out of both loops.
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(wide.pixel(x, y), small.pixel(x, y)) << x << "," << y;
        for (int x = 42; x < 80; ++x)
            ASSERT_EQ(wide.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
    }
}

TEST_F(ControlsScreenshot, MarkGradientRunsFromVioletToCyanAcrossTheCanvas) {
    QuickView view("Rectangle { color: \"white\"; VaneMark { width: 128; height: 128 } }", {128, 128});
    const QImage image = view.grab();
    const QColor violet = ControlPalette::violet(), cyan = ControlPalette::cyan();
    // The screen's top-left corner lies near the gradient's violet end, its bottom-right near cyan.
    const QRgb start = image.pixel(34, 50), end = image.pixel(110, 80);
    // These points lie within the gradient, where the exact colour is a mixture, so the test asks
    // only which end is nearer.
    EXPECT_LT(distance(start, violet), distance(start, cyan));
    EXPECT_LT(distance(end, cyan), distance(end, violet));
    // The corner bracket is plain violet and the stand plain cyan.
    EXPECT_LE(distance(image.pixel(19, 60), violet), 10);
    EXPECT_LE(distance(image.pixel(84, 104), cyan), 10);
}

TEST_F(ControlsScreenshot, IllustrationOffAndOn) {
    for (bool connected : {false, true}) {
        const QString name = connected ? "illustration-on" : "illustration-off";
        // The state is written into the QML text through %1, so each pass builds its own scene.
        QuickView view(
            QString(
                "Rectangle { color: ControlKit.window; DisplayIllustration { width: 300; connected: %1 } }")
                .arg(connected ? "true" : "false"),
            {300, 154});
        const QImage image = view.grab();
        EXPECT_TRUE(matchesReference(image, name));
        // The panel's top-left corner: deep violet-grey when off, the first stop of the lit gradient
        // when on; the halo tints the space beside the foot.
        const QColor panel =
            connected ? QColor::fromRgbF(0.25f, 0.12f, 0.57f) : QColor::fromRgbF(0.13f, 0.11f, 0.23f);
        // The point is (62, 18). The two expected colours are about (64, 31, 145) and (33, 28,
        // 59), 86 apart in blue, so a tolerance of 14 cannot mistake one state for the other.
        EXPECT_LE(distance(image.pixel(48 + 14, 6 + 6 + 6), panel), 14) << name.toStdString();
        const QRgb halo = image.pixel(100, 140);
        // A neutral grey has equal channels, so more blue than green reveals the tint without
        // fixing its strength.
        EXPECT_GT(qBlue(halo), qGreen(halo)) << name.toStdString();
    }
}

TEST_F(ControlsScreenshot, DisabledButtonIsDrawnAtFortyPercent) {
    QuickView view(
        "Rectangle { color: \"white\"; Row { ControlActionStyle { objectName: \"off\"; prominent: true; "
        "text: \"Off\"; "
        "enabled: false } ControlActionStyle { objectName: \"on\"; prominent: true; text: \"On\" } } }",
        {200, 60});
    const QImage image = view.grab();
    const QColor purple = ControlPalette::purple();
    // Forty percent of the colour over the white background: a channel of 100 becomes 40 + 153 =
    // 193.
    const QColor faded(std::lround(0.4 * purple.red() + 0.6 * 255),
                       std::lround(0.4 * purple.green() + 0.6 * 255),
                       std::lround(0.4 * purple.blue() + 0.6 * 255));
    for (const char* name : {"off", "on"}) {
        QQuickItem* button = view.find(name);
        ASSERT_NE(button, nullptr);
        // Six units in from the left edge at half height, which hits the button's fill and stays
        // clear of the rounded corners and the centred text.
        const QPointF inside = button->mapToScene(QPointF(6, button->height() / 2));
        const QRgb pixel = image.pixel(inside.toPoint());
        // Comparing through std::string compares the characters; two plain char pointers would
        // compare addresses. The enabled button serves as the control, with the full colour.
        EXPECT_LE(distance(pixel, std::string(name) == "off" ? faded : purple), 3) << name;
    }
}

}  // namespace
}  // namespace morvane::app::testing
