/*
 * Pins down the pure functions behind the controls window, without opening any window: the wording
 * chosen for each state, the joined diagnostics text, and the geometry of the mark, cards and
 * symbols. The text tests call static functions with plain flags and compare whole strings, so a
 * change of wording has to be made here as well. The geometry tests probe paths with points just
 * inside and just outside an edge, and compare scaled values that can be worked out by hand.
 */
#include "app/controls/control_geometry.h"
#include "app/controls/vane_mark_geometry.h"
#include "app/controls/viewer_controls_text.h"
#include "link/product_identity.h"

#include <gtest/gtest.h>

namespace morvane::app {
namespace {

// The flags are tested in a fixed order: a picture, then a failed check, then a passed check with
// or without a connection under way, and otherwise still checking. Several flags can be true at
// once, so reordering these tests changes the result.
TEST(ViewerControlsText, HeroTakesTheFirstRowThatHolds) {
    struct Case {
        bool hasPicture, gpuFailed, gpuReady, connecting;
        int row;
        const char* pill;
        const char* headline;
    };
    const Case cases[] = {
        {true, false, true, false, 1, "Connected", "A beautiful second life."},
        // A picture wins whatever the other flags say.
        {true, true, true, true, 1, "Connected", "A beautiful second life."},
        {true, false, false, false, 1, "Connected", "A beautiful second life."},
        {false, true, false, false, 2, "Display needs attention", "Let’s check your display."},
        {false, true, true, true, 2, "Display needs attention", "Let’s check your display."},
        {false, false, true, true, 3, "Connecting", "Your Mac is connecting…"},
        {false, false, true, false, 4, "No signal", "Your screen is ready."},
        {false, false, false, false, 5, "Checking display", "Getting your screen ready."},
        // Connecting before the check has passed is still the checking row.
        {false, false, false, true, 5, "Checking display", "Getting your screen ready."},
    };
    for (const Case& c : cases) {
        const HeroState state = ViewerControlsText::hero(c.hasPicture, c.gpuFailed, c.gpuReady, c.connecting);
        EXPECT_EQ(state.row, c.row);
        EXPECT_EQ(state.pill, QString(c.pill));
        EXPECT_EQ(state.headline, QString(c.headline));
    }
    // The table leaves out the symbol and explanation, so they are checked separately here, once
    // for each distinct pair.
    const HeroState connected = ViewerControlsText::hero(true, false, false, false);
    EXPECT_EQ(connected.symbol, "checkmark.circle.fill");
    EXPECT_EQ(connected.explanation, "Your Mac’s desktop, right here.");
    const HeroState failed = ViewerControlsText::hero(false, true, false, false);
    EXPECT_EQ(failed.symbol, "exclamationmark.triangle");
    EXPECT_EQ(failed.explanation, "Open Help to see the display check and copy it for support.");
    for (int row : {3, 4, 5}) {
        // Turns the row number back into flags: row 3 is ready and connecting, row 4 is ready
        // only, and row 5 is neither. All three share one symbol and one explanation.
        const HeroState state = ViewerControlsText::hero(false, false, row != 5, row == 3);
        EXPECT_EQ(state.symbol, "display");
        EXPECT_EQ(state.explanation, "Open Host on your other Mac and connect the cable.");
    }
}

TEST(ViewerControlsText, DisplayCheckTitleAndKeepAwakeFootnote) {
    EXPECT_EQ(ViewerControlsText::displayCheckTitle(true, false), "Display check passed");
    EXPECT_EQ(ViewerControlsText::displayCheckTitle(false, true), "Display check needs attention");
    // Neither passed nor failed means that the check is still running, which is why two flags are
    // passed and not one.
    EXPECT_EQ(ViewerControlsText::displayCheckTitle(false, false), "Checking this display…");
    EXPECT_TRUE(ViewerControlsText::keepAwakeFootnote(true).startsWith("Recommended. Without a signal"));
    EXPECT_TRUE(ViewerControlsText::keepAwakeFootnote(true).endsWith("so the screen can switch off fully."));
    EXPECT_EQ(ViewerControlsText::keepAwakeFootnote(false),
              "Without a signal the display sleeps after one minute. If this iMac asks for a password after "
              "sleep, you may see its login window instead of your Mac’s picture.");
}

TEST(ViewerControlsText, CopiedDiagnosticsJoinTheirPartsWithoutBlankLines) {
    // The first part may hold several lines of its own; they are kept as they are, and one newline
    // separates it from the next part.
    const QString text = ViewerControlsText::diagnostics(
        "en7 fe80::1\nen8 none", "Ready.", false, "Power line.", "Focus line.", "Display events: none yet.");
    EXPECT_EQ(text,
              "en7 fe80::1\nen8 none\nStatus: Ready.\nCable service: false\nPower line.\nFocus line.\n"
              "Display events: none yet.");
    // The flag is written as the word "true" or "false", not as 1 or 0.
    EXPECT_TRUE(
        ViewerControlsText::diagnostics("a", "b", true, "c", "d", "e").contains("\nCable service: true\n"));
}

// The header and --version show the project's version unless the build names another.
TEST(ViewerControlsText, TheBuildsVersionIsTheProjectsVersion) {
    EXPECT_EQ(link::ProductIdentity::version(), MORVANE_PROJECT_VERSION);
}

// The mark is designed on a 128-unit square, so the scale is the shorter side divided by 128: 40 /
// 128 = 0.3125.
TEST(VaneMarkGeometry, ScalesToTheShorterSideAtTheTopLeft) {
    EXPECT_DOUBLE_EQ(VaneMarkGeometry::scale(128, 128), 1.0);
    EXPECT_DOUBLE_EQ(VaneMarkGeometry::scale(40, 40), 0.3125);
    // An oblong area holds a mark of its shorter side at its leading end, not centred.
    EXPECT_DOUBLE_EQ(VaneMarkGeometry::scale(80, 40), 0.3125);
    // Points are only multiplied by the scale, with no offset: 19 × 0.3125 = 5.9375 and 38 ×
    // 0.3125 = 11.875. Centring in the 80-wide area would have added 20 to x.
    EXPECT_EQ(VaneMarkGeometry::place({19, 38}, 80, 40), QPointF(5.9375, 11.875));
    EXPECT_EQ(VaneMarkGeometry::place({110, 96}, 80, 40), QPointF(34.375, 30));
    // An area without width gives scale 0, so the mark collapses to nothing.
    EXPECT_DOUBLE_EQ(VaneMarkGeometry::scale(0, 40), 0.0);
    // Stroke widths follow: a 40-point mark strokes 1.875 and 2.1875 wide.
    EXPECT_DOUBLE_EQ(VaneMarkGeometry::cornerWidth * VaneMarkGeometry::scale(40, 40), 1.875);
    EXPECT_DOUBLE_EQ(VaneMarkGeometry::screenWidth * VaneMarkGeometry::scale(40, 40), 2.1875);
}

TEST(VaneMarkGeometry, ScreenOutlineIsTheStrokeWithRoundCaps) {
    const QPainterPath outline = VaneMarkGeometry::screenOutline();
    // Half the 7-unit width on either side of the screen's left edge at x = 34.
    EXPECT_TRUE(outline.contains(QPointF(31, 60)));
    // The stroke covers x from 30.5 to 37.5, so 31 and 37 are inside and 39 is outside. The point
    // in the middle of the screen is outside too, because the path is the stroke's own outline and
    // not the filled screen.
    EXPECT_TRUE(outline.contains(QPointF(37, 60)));
    EXPECT_FALSE(outline.contains(QPointF(39, 60)));
    EXPECT_FALSE(outline.contains(QPointF(72, 65)));
    // The bottom edge stays open between x = 78 and 96, but for the round caps of its two ends.
    EXPECT_TRUE(outline.contains(QPointF(60, 96)));
    // A round cap adds half the stroke width, 3.5, to each end. The left end reaches 78 + 3.5 =
    // 81.5, so 81 is covered and 82.5 is not; the right end reaches back to 96 - 3.5 = 92.5, so 93
    // is covered and 91.5 is not.
    EXPECT_TRUE(outline.contains(QPointF(81, 96)));
    EXPECT_FALSE(outline.contains(QPointF(82.5, 96)));
    EXPECT_FALSE(outline.contains(QPointF(87, 96)));
    EXPECT_FALSE(outline.contains(QPointF(91.5, 96)));
    EXPECT_TRUE(outline.contains(QPointF(93, 96)));
}

TEST(ControlGeometry, ContinuousRectStaysInsideItsBoundsAndMakesCapsules) {
    const QPainterPath card = ControlGeometry::continuousRect(200, 100, 20);
    EXPECT_EQ(card.boundingRect(), QRectF(0, 0, 200, 100));
    EXPECT_TRUE(card.contains(QPointF(100, 1)));
    // The corner is cut, further in than a circular corner of the same radius would be at its tip.
    EXPECT_FALSE(card.contains(QPointF(4, 4)));
    EXPECT_TRUE(card.contains(QPointF(10, 10)));
    const QPainterPath outlined = ControlGeometry::continuousRect(200, 100, 20, 0.5);
    // The last argument insets the shape on all four sides, so 0.5 takes 1 off each dimension: 200
    // becomes 199 and 100 becomes 99.
    EXPECT_EQ(outlined.boundingRect(), QRectF(0.5, 0.5, 199, 99));
    // A radius beyond half the height gives a capsule: round ends, no straight vertical edge.
    const QPainterPath capsule = ControlGeometry::continuousRect(120, 30, 100);
    EXPECT_EQ(capsule.boundingRect(), QRectF(0, 0, 120, 30));
    // Near the top of the left end the curve has already cut this point away, while at half
    // height, y = 15, the shape reaches out to the edge.
    EXPECT_FALSE(capsule.contains(QPointF(1, 3)));
    EXPECT_TRUE(capsule.contains(QPointF(1, 15)));
    EXPECT_TRUE(ControlGeometry::continuousRect(0, 10, 4).isEmpty());
    EXPECT_FALSE(ControlGeometry::svgPath(card).isEmpty());
}

// Known names must yield parts and unknown ones an empty list. A misspelt name therefore draws
// nothing instead of failing, which makes this list the place where a lost symbol is noticed.
TEST(ControlGeometry, UnknownSymbolsHaveNoParts) {
    for (const char* name : {"display", "questionmark.circle", "arrow.up.left.and.arrow.down.right",
                             "checkmark.circle.fill", "exclamationmark.triangle", "moon", "keyboard", "power",
                             "lock.shield", "chevron.down", "chevron.right"})
        EXPECT_FALSE(ControlGeometry::symbol(name).isEmpty()) << name;
    EXPECT_TRUE(ControlGeometry::symbol("no.such.symbol").isEmpty());
    EXPECT_TRUE(ControlGeometry::symbol("").isEmpty());
}

}  // namespace
}  // namespace morvane::app
