/*
 * Creates the waiting screen's window on demand and passes showing and hiding to the shared
 * presentation, which decides on level and cover. An event filter on the window handles the
 * pointer: it is blanked when the window is shown with focus and comes back at the first mouse
 * move or on close(). The window, its filter and its registration are made together, so pointer_
 * exists whenever window_ does.
 */
#include "viewer/display/monitor_screen_controller.h"

#include "viewer/display/monitor_display_window.h"
#include "viewer/display/monitor_presentation.h"
#include "viewer/display/monitor_screen.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>

namespace morvane::viewer::display {

// A blank pointer over the window until the mouse next moves in it.
class PointerHiddenUntilMoved : public QObject {
  public:
    explicit PointerHiddenUntilMoved(QWindow* window) : window_(window) { window_->installEventFilter(this); }
    ~PointerHiddenUntilMoved() override { window_->removeEventFilter(this); }

    void hide() {
        hidden_ = true;
        window_->setCursor(Qt::BlankCursor);
    }
    void reveal() {
        // Mouse moves arrive constantly; only the first one after hide() has to touch the cursor.
        if (!hidden_) return;
        hidden_ = false;
        window_->unsetCursor();
    }
    bool hidden() const { return hidden_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::MouseMove) reveal();
        // Returning false lets the event go on to the window, so the filter only observes.
        return false;
    }

  private:
    QWindow* window_;
    bool hidden_ = false;
};

MonitorScreenController::MonitorScreenController(MonitorPresentation& presentation)
    : presentation_(presentation), state_(std::make_unique<MonitorScreenState>()) {}

MonitorScreenController::~MonitorScreenController() {
    // The filter goes before the window it watches.
    pointer_.reset();
}

void MonitorScreenController::show(bool activate) {
    if (!window_) {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Nothing has been created yet, so a later show() simply tries again once a screen exists.
        if (screen == nullptr) return;
        window_ = std::make_unique<MonitorDisplayWindow>(screen, QString::fromUtf8(MonitorScreen::title),
                                                         MonitorScreen::makeWindow(state_.get(), screen));
        // The window lives no longer than the controller, so the callback may use it.
        window_->onEscape = [this] {
            // A copy is called, so the handler may replace onEscape while it runs.
            if (auto escape = onEscape) escape();
        };
        pointer_ = std::make_unique<PointerHiddenUntilMoved>(window_->window());
        presentation_.registerWindow(window_.get());
    }
    presentation_.show(window_.get(), activate);
    if (activate) pointer_->hide();
}

// Unlike close(), this leaves a blanked pointer blank.
void MonitorScreenController::hide() {
    if (window_) presentation_.hide(window_.get());
}

void MonitorScreenController::close() {
    if (window_) presentation_.hide(window_.get());
    if (pointer_) pointer_->reveal();
}

bool MonitorScreenController::pointerHidden() const {
    return pointer_ && pointer_->hidden();
}

}  // namespace morvane::viewer::display
