// The remote pointer: the system pointer moved to the Host's pointer over the fitted picture, hidden
// while the Host's is, and given the Host's cursor image.
#include "platform/gpu/texture.h"

#include "viewer/display/renderer.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "viewer/display/cursor_view.h"
#include "viewer/display/monitor_display_window.h"
#include "viewer/display/picture_fit.h"
#include "viewer/display_events.h"

namespace morvane::viewer::display {

namespace {

void note(const std::string& text) {
    DisplayEvents::shared().note(text);
}

// The cursor at the screen's pixel density, its hot spot in the pixmap's own pixels.
QCursor cursorFrom(const link::CursorImage& image, double ratio) {
    const auto& canvas = image.image;
    QImage pixels(canvas.pixels().data(), static_cast<int>(canvas.width()), static_cast<int>(canvas.height()),
                  static_cast<qsizetype>(canvas.bytesPerRow()), QImage::Format_RGBA8888_Premultiplied);
    const int width = std::max(1, static_cast<int>(std::lround(image.width * ratio)));
    const int height = std::max(1, static_cast<int>(std::lround(image.height * ratio)));
    QPixmap pixmap = QPixmap::fromImage(
        pixels.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).copy());
    pixmap.setDevicePixelRatio(ratio);
    return QCursor(pixmap, static_cast<int>(std::lround(image.hotX * ratio)),
                   static_cast<int>(std::lround(image.hotY * ratio)));
}

}  // namespace

void Renderer::moveCursor(const link::CursorPosition& position) {
    ++positionUpdates_;
    if (QGuiApplication::applicationState() != Qt::ApplicationActive ||
        QGuiApplication::focusWindow() != view_ || !view_->isExposed() || view_->screen() == nullptr) {
        return;
    }
    if (!texture_) return;
    if (!position.visible()) {
        if (cursorHidden_) return;
        cursorWarp_.reset();
        note("Pointer hidden");
        view_->setCursor(Qt::BlankCursor);
        cursorHidden_ = true;
        return;
    }
    // The fit of the picture, in the view's points with y pointing down.
    const PictureFit fit =
        PictureFit::of(view_->width(), view_->height(), texture_->width(), texture_->height());
    const QPointF global =
        view_->mapToGlobal(QPointF(fit.x + position.x() * fit.width, fit.y + position.y() * fit.height));
    if (!cursorHidden_) view_->resetCursorRects();
    if (cursorWarp_.needsWarp({global.x(), global.y()})) {
        QCursor::setPos(view_->screen(), global.toPoint());
        ++actualWarps_;
    }
    if (cursorHidden_) showPointer();
}

void Renderer::setCursor(const link::CursorImage& cursor) {
    ++shapeUpdates_;
    note("Pointer shape " + std::to_string(static_cast<long long>(cursor.width)) + " × " +
         std::to_string(static_cast<long long>(cursor.height)) + ", hotspot " +
         std::to_string(static_cast<long long>(cursor.hotX)) + "," +
         std::to_string(static_cast<long long>(cursor.hotY)));
    const double ratio = view_->screen() != nullptr ? view_->screen()->devicePixelRatio() : 1.0;
    view_->setRemoteCursor(cursorFrom(cursor, ratio));
    // While the pointer is hidden it stays blank; the image shows when the pointer does.
    if (!cursorHidden_) view_->resetCursorRects();
}

void Renderer::keyLost() {
    cursorWarp_.reset();
    if (cursorHidden_) showPointer();
}

void Renderer::showPointer() {
    note("Pointer shown");
    view_->resetCursorRects();
    cursorHidden_ = false;
}

}  // namespace morvane::viewer::display
