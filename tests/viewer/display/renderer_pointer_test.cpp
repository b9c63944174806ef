/*
 * Feeds cursor samples and a shape to the renderer, then asks the X server where the pointer is
 * and what it looks like, and checks the renderer's own counters beside that. The fixture first
 * brings the window to the state in which samples move the pointer: focused, exposed and holding a
 * picture. Positions are fractions of the picture, so the expected pixels follow from its size and
 * place on a screen of 2560 x 1440.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>

#include "link/cursor_image.h"
#include "link/cursor_position.h"
#include "platform/image/rgba_canvas.h"
#include "tests/viewer/display/display_test_support.h"
#include "tests/viewer/display/x11_probe.h"
#include "viewer/display/cursor_view.h"
#include "viewer/display/cursor_warp_state.h"
#include "viewer/display_events.h"

namespace morvane::viewer::display::testing {
namespace {

// The picture window shown, key and exposed, with a picture of the given size.
class PointerTest : public DisplayTest {
  protected:
    // Returns nothing because GoogleTest's ASSERT macros need a void function; a failure here
    // leaves only this helper.
    void showPicture(std::int64_t width, std::int64_t height) {
        makeRenderer().show();
        ASSERT_TRUE(spinUntil([&] {
            return QGuiApplication::focusWindow() == &renderer->view() && renderer->view().isExposed() &&
                   QGuiApplication::applicationState() == Qt::ApplicationActive;
        }));
        ASSERT_EQ(displayAndWait(rawUpdate(1, width, height, true, {}, pattern)), "");
    }

    // The predicate never holds, so this spins events for the whole 50 ms and returns the last
    // answer; it needs no expected point to wait for.
    static PointerPosition pointerAfterMove() {
        PointerPosition position;
        spinUntil(
            [&] {
                position = queryPointer();
                return false;
            },
            50);
        return position;
    }
};

TEST(CursorWarpState, WarpsOnlyToANewFinitePoint) {
    CursorWarpState state;
    EXPECT_TRUE(state.needsWarp({10, 20}));
    EXPECT_FALSE(state.needsWarp({10, 20}));
    EXPECT_TRUE(state.needsWarp({10, 21}));
    // Neither refused point is stored: 10, 21 is still the last one, so asking for it again needs
    // no warp until reset forgets it.
    EXPECT_FALSE(state.needsWarp({NAN, 21}));
    EXPECT_FALSE(state.needsWarp({10, INFINITY}));
    EXPECT_FALSE(state.needsWarp({10, 21})) << "a point that is not finite leaves the last one";
    state.reset();
    EXPECT_TRUE(state.needsWarp({10, 21}));
}

TEST_F(PointerTest, SamplesLandWhereThePictureIsAndEqualSamplesWarpOnce) {
    showPicture(2560, 1440);
    renderer->moveCursor(link::CursorPosition(0.5, 0.5, true));
    auto position = pointerAfterMove();
    EXPECT_EQ(position.x, 1280);
    EXPECT_EQ(position.y, 720);
    renderer->moveCursor(link::CursorPosition(0.25, 0.75, true));
    position = pointerAfterMove();
    EXPECT_EQ(position.x, 640);
    EXPECT_EQ(position.y, 1080);
    EXPECT_EQ(renderer->actualWarps(), 2);
    // The equal sample is counted as a packet, 3 in all, but the warps stay at 2.
    renderer->moveCursor(link::CursorPosition(0.25, 0.75, true));
    EXPECT_EQ(renderer->actualWarps(), 2);
    EXPECT_EQ(renderer->positionUpdates(), 3);
    EXPECT_NE(renderer->diagnosticDescription().find("cursor packets: 3; native cursor warps: 2;"),
              std::string::npos);
}

TEST_F(PointerTest, LetterboxedPictureMapsItsCornerNotTheScreens) {
    showPicture(2560, 1080);
    renderer->moveCursor(link::CursorPosition(0, 0, true));
    // 1080 rows centred in 1440 leave 180 above, so the picture's top is at y 180 and its middle
    // at 180 + 540 = 720.
    auto position = pointerAfterMove();
    EXPECT_EQ(position.x, 0);
    EXPECT_EQ(position.y, 180);
    renderer->moveCursor(link::CursorPosition(0.5, 0.5, true));
    position = pointerAfterMove();
    EXPECT_EQ(position.x, 1280);
    EXPECT_EQ(position.y, 720);
}

TEST_F(PointerTest, HiddenHostPointerHidesOnceAndTheNextVisibleSampleWarpsThenShows) {
    showPicture(2560, 1440);
    // Showing with activation hid the pointer until a visible sample moves it.
    EXPECT_TRUE(renderer->cursorHidden());
    renderer->moveCursor(link::CursorPosition(0.5, 0.5, true));
    EXPECT_FALSE(renderer->cursorHidden());
    spinFor(50);
    EXPECT_FALSE(currentCursor().blank);

    // The event log is shared and may hold earlier entries; its length now marks where the new
    // text starts.
    const std::string log = DisplayEvents::shared().report();
    renderer->moveCursor(link::CursorPosition(0.5, 0.5, false));
    renderer->moveCursor(link::CursorPosition(0.5, 0.5, false));
    EXPECT_TRUE(renderer->cursorHidden());
    spinFor(50);
    EXPECT_TRUE(currentCursor().blank);
    const std::string after = DisplayEvents::shared().report().substr(log.size());
    // First and last place agree if the text occurs no more than once; that the pointer was hidden
    // at all is checked above.
    EXPECT_EQ(after.find("Pointer hidden"), after.rfind("Pointer hidden")) << "hidden once";

    const int warps = renderer->actualWarps();
    // The same point as the last warp, which would be skipped had the pointer not been hidden in
    // between.
    renderer->moveCursor(link::CursorPosition(0.5, 0.5, true));
    EXPECT_EQ(renderer->actualWarps(), warps + 1) << "hiding forgot the last warp";
    EXPECT_FALSE(renderer->cursorHidden());
}

TEST_F(PointerTest, SamplesWithoutFocusOrPictureOnlyCount) {
    makeRenderer();
    renderer->moveCursor(link::CursorPosition(0.5, 0.5, true));
    EXPECT_EQ(renderer->positionUpdates(), 1);
    EXPECT_EQ(renderer->actualWarps(), 0);
    renderer->show();
    ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == &renderer->view(); }));
    // Key and exposed, but no picture yet.
    renderer->moveCursor(link::CursorPosition(0.5, 0.5, true));
    EXPECT_EQ(renderer->actualWarps(), 0);
    EXPECT_TRUE(renderer->cursorHidden());
}

TEST_F(PointerTest, LosingTheKeyWindowShowsThePointer) {
    showPicture(2560, 1440);
    ASSERT_TRUE(renderer->cursorHidden());
    // A second X client takes the focus and keeps its window until the test ends.
    FocusTaker taker;
    EXPECT_TRUE(spinUntil([&] { return !renderer->cursorHidden(); }));
    // Not key any more: samples only count.
    const int warps = renderer->actualWarps();
    // A point not used before, so it is the lost focus and not the rule on equal points that stops
    // the warp.
    renderer->moveCursor(link::CursorPosition(0.1, 0.1, true));
    EXPECT_EQ(renderer->actualWarps(), warps);
}

TEST_F(PointerTest, CursorImageShowsWithItsSizeAndHotSpot) {
    showPicture(2560, 1440);
    // Showing the window hid the pointer; without a visible sample first, the cursor would stay
    // blank and the wait below would fail.
    renderer->moveCursor(link::CursorPosition(0.5, 0.5, true));
    // 12 x 20 points at two pixels a point, opaque orange, hot spot at 3, 5.
    link::CursorImage image{platform::image::RgbaCanvas(24, 40)};
    for (std::size_t i = 0; i < image.image.pixels().size(); i += 4) {
        image.image.pixels()[i] = 255;
        image.image.pixels()[i + 1] = 128;
        image.image.pixels()[i + 2] = 0;
        image.image.pixels()[i + 3] = 255;
    }
    image.width = 12;
    image.height = 20;
    image.hotX = 3;
    image.hotY = 5;
    renderer->setCursor(image);
    EXPECT_EQ(renderer->shapeUpdates(), 1);
    CursorPicture shown;
    // Polls until the server has the new shape; the width of 12 and a visible pixel tell it from a
    // hidden pointer.
    EXPECT_TRUE(spinUntil([&] {
        shown = currentCursor();
        return shown.width == 12 && !shown.blank;
    })) << shown.width
        << " x " << shown.height;
    EXPECT_EQ(shown.height, 20);
    EXPECT_EQ(shown.hotX, 3);
    EXPECT_EQ(shown.hotY, 5);
    EXPECT_NE(DisplayEvents::shared().report().find("Pointer shape 12 × 20, hotspot 3,5"), std::string::npos);
}

}  // namespace
}  // namespace morvane::viewer::display::testing
