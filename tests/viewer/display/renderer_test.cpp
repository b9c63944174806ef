#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QWindow>

#include <atomic>
#include <memory>
#include <optional>

#include "codec/tile_storage.h"
#include "link/cursor_image.h"
#include "platform/gpu/texture.h"
#include "platform/image/rgba_canvas.h"
#include "tests/viewer/display/display_test_support.h"
#include "tests/viewer/display/x11_probe.h"
#include "viewer/display/cursor_view.h"
#include "viewer/display/monitor_display_window.h"
#include "viewer/display_events.h"

namespace morvane::viewer::display::testing {
namespace {

using RendererTest = DisplayTest;

// A window that paints itself white.
class WhiteWindow : public QRasterWindow {
  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::white); }
};

std::int64_t screenWidth() {
    return QGuiApplication::primaryScreen()->geometry().width();
}
std::int64_t screenHeight() {
    return QGuiApplication::primaryScreen()->geometry().height();
}

TEST_F(RendererTest, RawUpdatesShowAtOneToOneAndPartialUpdatesChangeOnlyTheirTiles) {
    makeRenderer().show();
    const std::int64_t width = screenWidth();
    const std::int64_t height = screenHeight();
    ASSERT_EQ(displayAndWait(rawUpdate(1, width, height, true, {}, pattern)), "");
    auto shown = screenShows("raw_full", [](int x, int y) { return pattern(x, y); });
    EXPECT_FALSE(shown) << *shown;

    // Tiles 0 and 21 change to white; the rest keeps the first picture.
    auto changed = [](std::int64_t x, std::int64_t y) -> std::uint32_t {
        const std::int64_t tile = (y / 64) * 20 + x / 128;
        return tile == 0 || tile == 21 ? 0xFFFFFFFFu : pattern(x, y);
    };
    ASSERT_EQ(width, 2560) << "the test expects a 20-tile-wide screen";
    ASSERT_EQ(displayAndWait(rawUpdate(2, width, height, false, {0, 21}, changed)), "");
    shown = screenShows("raw_partial", [&](int x, int y) { return changed(x, y); });
    EXPECT_FALSE(shown) << *shown;
    EXPECT_EQ(renderer->renderedFrames(), 2);
}

TEST_F(RendererTest, FirstUpdateMustBeFullAndNothingIsDrawn) {
    makeRenderer().show();
    EXPECT_EQ(displayAndWait(rawUpdate(1, screenWidth(), screenHeight(), false, {3}, pattern)),
              "A new display needs a full tile baseline.");
    EXPECT_FALSE(renderer->texture());
    EXPECT_EQ(renderer->renderedFrames(), 0);
    // A following full update makes the texture and draws.
    EXPECT_EQ(displayAndWait(rawUpdate(2, screenWidth(), screenHeight(), true, {}, pattern)), "");
    EXPECT_TRUE(renderer->texture());
}

TEST_F(RendererTest, HiddenWindowFailsBeforeDisplayReturns) {
    makeRenderer();
    CompletionRecord record;
    renderer->display(rawUpdate(1, 256, 128, true, {}, pattern), record.completion());
    EXPECT_EQ(record.count(), 1);
    EXPECT_EQ(record.text(), "Viewer window was closed.");
}

TEST_F(RendererTest, FiveStoragesLeaveOneCacheEntry) {
    makeRenderer().show();
    for (std::uint64_t id = 1; id <= 4; ++id) {
        ASSERT_EQ(displayAndWait(rawUpdate(id, 256, 128, true, {}, pattern)), "");
        EXPECT_EQ(renderer->cachedUploads(), id);
    }
    ASSERT_EQ(displayAndWait(rawUpdate(5, 256, 128, true, {}, pattern)), "");
    EXPECT_EQ(renderer->cachedUploads(), 1u);
    // The same storage again is found in the cache.
    auto update = rawUpdate(6, 256, 128, true, {}, pattern);
    auto again = update;
    ASSERT_EQ(displayAndWait(std::move(update)), "");
    again.id = 7;
    ASSERT_EQ(displayAndWait(std::move(again)), "");
    EXPECT_EQ(renderer->cachedUploads(), 2u);
}

// 1440 / 1080 = 4 / 3 = 2560 / 1920: a 1920 x 1080 picture fills the screen's height and is
// centred between black bands of 320 pixels; one of 2560 x 1080 between bands of 180 above and below.
TEST_F(RendererTest, PictureOfAnotherShapeIsCentredBetweenBlackBands) {
    makeRenderer().show();
    ASSERT_EQ(screenHeight(), 1440);
    ASSERT_EQ(displayAndWait(rawUpdate(1, 2560, 1080, true, {}, pattern)), "");
    auto shown = screenShows(
        "letterbox", [](int x, int y) { return y < 180 || y >= 1260 ? 0xFF000000u : pattern(x, y - 180); });
    EXPECT_FALSE(shown) << *shown;
    EXPECT_NE(renderer->diagnosticDescription().find("Texture: 2560 × 1080. Drawable: (2560.0, 1440.0)."),
              std::string::npos)
        << renderer->diagnosticDescription();

    // Twice the size in both directions: scaled by a half into the same place.
    ASSERT_EQ(displayAndWait(
                  rawUpdate(2, 5120, 2160, true, {}, [](std::int64_t, std::int64_t) { return 0xFF3070B0u; })),
              "");
    shown = screenShows("letterbox_scaled",
                        [](int, int y) { return y < 180 || y >= 1260 ? 0xFF000000u : 0xFF3070B0u; });
    EXPECT_FALSE(shown) << *shown;
}

TEST_F(RendererTest, TilesCutByThePictureEdgeAreClipped) {
    makeRenderer().show();
    // 130 x 100 drawn at 14.4x; the stored tiles are full 128 x 64 tiles of which only the part
    // inside the picture may be read.
    auto edge = [](std::int64_t x, std::int64_t y) -> std::uint32_t {
        return x >= 130 || y >= 100 ? 0xFFFF0000u : 0xFF00FF00u;
    };
    ASSERT_EQ(displayAndWait(rawUpdate(1, 130, 100, true, {}, edge)), "");
    // Every tile was given the red beyond the edge: none may show.
    QImage screen;
    ASSERT_TRUE(spinUntil([&] {
        screen = grabScreen();
        return (screen.pixel(1280, 720) & 0xFFFFFF) == 0x00FF00;
    }));
    screen.save("screenshot_clipped.png");
    for (int y = 0; y < screen.height(); y += 7) {
        for (int x = 0; x < screen.width(); x += 7) {
            const QRgb pixel = screen.pixel(x, y) & 0xFFFFFF;
            ASSERT_TRUE(pixel == 0x00FF00 || pixel == 0) << x << "," << y << " " << std::hex << pixel;
        }
    }
    EXPECT_EQ(renderer->texture()->width(), 130u);
}

TEST_F(RendererTest, PictureComesBackAfterTheWindowWasCovered) {
    makeRenderer().show();
    ASSERT_EQ(displayAndWait(rawUpdate(1, screenWidth(), screenHeight(), true, {}, pattern)), "");
    auto shown = screenShows("before_cover", [](int x, int y) { return pattern(x, y); });
    ASSERT_FALSE(shown) << *shown;
    const int redrawn = renderer->redrawnFrames();
    bool covered = false;
    {
        // Another window over part of the picture, then gone: X keeps no pixels for us.
        WhiteWindow cover;
        cover.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        cover.setGeometry(200, 200, 600, 400);
        cover.show();
        spinUntil([&] { return cover.isExposed(); });
        spinFor(200);
        covered = firstDifference(grabScreen(), [](int x, int y) { return pattern(x, y); }).has_value();
    }
    EXPECT_TRUE(covered);
    shown = screenShows("after_cover", [](int x, int y) { return pattern(x, y); });
    EXPECT_FALSE(shown) << *shown;
    EXPECT_GT(renderer->redrawnFrames(), redrawn);
    EXPECT_EQ(renderer->renderedFrames(), 1);
}

TEST_F(RendererTest, CloseDropsThePictureAndShowsThePointer) {
    makeRenderer().show();
    ASSERT_EQ(displayAndWait(rawUpdate(1, 256, 128, true, {}, pattern)), "");
    EXPECT_TRUE(renderer->cursorHidden());
    link::CursorImage image{platform::image::RgbaCanvas(8, 8), 8, 8, 1, 1};
    renderer->setCursor(image);
    renderer->close();
    EXPECT_FALSE(renderer->cursorHidden());
    // The kept renderer starts the next session without the last Host's pointer image or counts.
    EXPECT_EQ(renderer->view().remoteCursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(renderer->renderedFrames() + renderer->shapeUpdates(), 0);
    EXPECT_FALSE(renderer->texture());
    EXPECT_EQ(renderer->cachedUploads(), 0u);
    EXPECT_NE(renderer->diagnosticDescription().find("\nTexture: 0 × 0."), std::string::npos);
    EXPECT_NE(DisplayEvents::shared().report().find("Pointer shown"), std::string::npos);
    // Shown again after close, the next update must be full.
    renderer->show();
    EXPECT_EQ(displayAndWait(rawUpdate(2, 256, 128, false, {0}, pattern)),
              "A new display needs a full tile baseline.");
}

TEST_F(RendererTest, StorageShorterThanItsTilesIsRefusedByTheCopyChecks) {
    makeRenderer().show();
    auto update = rawUpdate(1, 256, 128, true, {}, pattern);
    // Four tiles listed, storage for one.
    update.storage = codec::TileStorage::create(32'768);
    EXPECT_FALSE(displayAndWait(std::move(update)).empty());
}

// A picture the device refuses to hold, or an update without its tiles, fails once with the
// renderer's text; nothing is drawn and the next full update of a size the device takes draws.
TEST_F(RendererTest, PictureTheDeviceCannotHoldFailsAndTheNextFullUpdateDraws) {
    makeRenderer().show();
    const std::int64_t beyond = renderer->device()->limits().maxTextureDimension + 1;
    auto withoutTiles = rawUpdate(3, 256, 128, true, {}, pattern);
    withoutTiles.storage.reset();
    struct Case {
        const char* name;
        codec::TileUpdate update;
    };
    Case cases[] = {{"wider than the device allows", rawUpdate(1, beyond, 64, true, {}, pattern)},
                    {"taller than the device allows", rawUpdate(2, 128, beyond, true, {}, pattern)},
                    {"no tile storage", std::move(withoutTiles)}};
    for (Case& c : cases) {
        EXPECT_EQ(displayAndWait(std::move(c.update)), "Could not allocate GPU frame resources.") << c.name;
    }
    EXPECT_EQ(renderer->renderedFrames(), 0);
    EXPECT_EQ(displayAndWait(rawUpdate(4, screenWidth(), screenHeight(), true, {}, pattern)), "");
    auto shown = screenShows("after_refused_pictures", [](int x, int y) { return pattern(x, y); });
    EXPECT_FALSE(shown) << *shown;
}

// The model covers the screen before a session's renderer first shows its window: the window's
// stays-on-top level must not cost the renderer its drawing surface, neither on the first show nor
// when the window is closed and shown again.
TEST_F(RendererTest, CoveringWindowDrawsThePictureOnEveryShow) {
    KeepAboveRequests requests;
    presentation->setFullscreen(true);
    makeRenderer().show();
    ASSERT_EQ(displayAndWait(rawUpdate(1, screenWidth(), screenHeight(), true, {}, pattern)), "");
    EXPECT_EQ(renderer->window().level(), MonitorPresentation::monitorLevel);
    const auto native = static_cast<unsigned long>(renderer->window().window()->winId());
    auto asked = requests.take();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().window, native);
    EXPECT_TRUE(asked.back().above);
    auto shown = screenShows("covering_from_first_show", [](int x, int y) { return pattern(x, y); });
    EXPECT_FALSE(shown) << *shown;

    renderer->close();
    renderer->show();
    auto white = [](std::int64_t, std::int64_t) -> std::uint32_t { return 0xFFFFFFFFu; };
    ASSERT_EQ(displayAndWait(rawUpdate(2, screenWidth(), screenHeight(), true, {}, white)), "");
    EXPECT_EQ(renderer->window().window()->winId(), native);
    shown = screenShows("covering_shown_again", [](int, int) { return 0xFFFFFFu; });
    EXPECT_FALSE(shown) << *shown;
}

// A lost device takes the window and its swap chain along: the frame fails with the GPU's error,
// and the session's end makes everything again on a new device, whose window draws the next one.
TEST_F(RendererTest, LostDeviceIsMadeAgainWithItsWindowAtTheSessionsEnd) {
    auto lose = std::make_shared<std::atomic<bool>>(false);
    platform::gpu::DeviceOptions options = platform::gpu::Device::defaultOptions();
    options.submissionFault = [lose]() -> std::optional<std::string> {
        if (lose->exchange(false)) return "vkQueueSubmit failed: the GPU device was lost.";
        return std::nullopt;
    };
    platform::gpu::Device::setDefaultOptions(options);
    makeRenderer().show();
    ASSERT_EQ(displayAndWait(rawUpdate(1, screenWidth(), screenHeight(), true, {}, pattern)), "");
    lose->store(true);
    EXPECT_EQ(displayAndWait(rawUpdate(2, screenWidth(), screenHeight(), false, {0}, pattern)),
              "vkQueueSubmit failed: the GPU device was lost.");
    const platform::gpu::Device* lost = renderer->device().get();
    const auto lostWindow = renderer->window().window()->winId();

    renderer->close();
    EXPECT_NE(renderer->device().get(), lost);
    renderer->show();
    auto white = [](std::int64_t, std::int64_t) -> std::uint32_t { return 0xFFFFFFFFu; };
    ASSERT_EQ(displayAndWait(rawUpdate(3, screenWidth(), screenHeight(), true, {}, white)), "");
    EXPECT_NE(renderer->window().window()->winId(), lostWindow);
    auto shown = screenShows("after_device_loss", [](int, int) { return 0xFFFFFFu; });
    EXPECT_FALSE(shown) << *shown;
}

}  // namespace
}  // namespace morvane::viewer::display::testing
