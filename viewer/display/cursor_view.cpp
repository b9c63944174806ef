/*
 * Passes window events on to the renderer's callbacks; storing a new remote cursor shows nothing
 * until resetCursorRects() applies it.
 */
#include "viewer/display/cursor_view.h"

#include <QExposeEvent>
#include <QResizeEvent>

#include <cmath>

namespace morvane::viewer::display {

CursorView::CursorView() {
    setSurfaceType(QSurface::VulkanSurface);
}

void CursorView::resetCursorRects() {
    setCursor(remoteCursor_);
}

QSize CursorView::drawableSize() const {
    const double ratio = devicePixelRatio();
    // Rounded, not cut off: 1001 units at a ratio of 1.5 make 1502 pixels.
    return {static_cast<int>(std::lround(width() * ratio)), static_cast<int>(std::lround(height() * ratio))};
}

void CursorView::exposeEvent(QExposeEvent*) {
    if (isExposed()) {
        // Calls a copy, so the callback may replace `onExpose` while it runs.
        if (auto expose = onExpose) expose();
    }
}

void CursorView::resizeEvent(QResizeEvent*) {
    if (auto change = onDrawableSizeChange) change(drawableSize());
}

}  // namespace morvane::viewer::display
