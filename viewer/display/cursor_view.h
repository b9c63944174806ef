#pragma once

#include <QCursor>
#include <QWindow>

#include <functional>

namespace morvane::viewer::display {

// The picture window's drawing surface: a Vulkan window that shows the remote cursor image over the
// whole picture. It tells its renderer when the window system wants its pixels again (X11 keeps no
// window contents) and when its size changes. Main thread only.
class CursorView : public QWindow {
    Q_OBJECT

  public:
    CursorView();

    // The cursor shown over the picture; the arrow until the Host sends an image.
    const QCursor& remoteCursor() const noexcept { return remoteCursor_; }
    void setRemoteCursor(const QCursor& cursor) { remoteCursor_ = cursor; }
    // Shows `remoteCursor` wherever the pointer is over the view.
    void resetCursorRects();

    // Size of the drawable in pixels.
    QSize drawableSize() const;

    std::function<void()> onExpose;
    std::function<void(QSize)> onDrawableSizeChange;

  protected:
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QCursor remoteCursor_{Qt::ArrowCursor};
};

}  // namespace morvane::viewer::display
