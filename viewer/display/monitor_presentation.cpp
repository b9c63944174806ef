/*
 * Works out whether the displayed window should cover the whole screen and hands the answer to the
 * registered windows as a level and a full-screen request. The answer comes from three flags and
 * the displayed window. A change of focus, of the full-screen wish or of the displayed window runs
 * apply(), which brings the windows in line with it. Losing the foreground instead starts a timer
 * on the main queue, and the flag is cleared only if the timer fires before the foreground
 * returns. Changes are noted in the shared display event log on the way.
 */
#include "viewer/display/monitor_presentation.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTime>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/dispatch/timer.h"
#include "viewer/display_events.h"

namespace morvane::viewer::display {

namespace {

void note(const std::string& text) {
    DisplayEvents::shared().note(text);
}

}  // namespace

MonitorPresentation::MonitorPresentation(std::shared_ptr<platform::dispatch::Queue> mainQueue,
                                         bool watchApplication)
    : mainQueue_(std::move(mainQueue)) {
    // The timer's callback runs from the queue and may come after this object is gone, so it holds
    // a guarded pointer instead of a plain one.
    QPointer<MonitorPresentation> self(this);
    pendingRelease_ = platform::dispatch::Timer::create(mainQueue_, [self] {
        if (self) self->releaseHold();
    });
    if (!watchApplication) return;
    auto* application = qGuiApp;
    observers_.push_back(connect(application, &QGuiApplication::applicationStateChanged, this,
                                 [this](Qt::ApplicationState state) {
                                     if (state == Qt::ApplicationActive) {
                                         regainForeground();
                                     } else {
                                         loseForeground("Viewer resigned active");
                                     }
                                 }));
    observers_.push_back(
        connect(application, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
            // Qt reports a null focus window when the focus leaves the application. It is ignored
            // here, so displayHasFocus_ keeps its value and the cover stays until the hold
            // decides.
            if (window != nullptr) windowBecameKey(window);
        }));
    auto watchScreen = [this](QScreen* screen) {
        observers_.push_back(connect(screen, &QScreen::geometryChanged, this,
                                     [this](const QRect&) { screenParametersChanged(); }));
    };
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    observers_.push_back(
        connect(application, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen* screen) {
            watchScreen(screen);
            screenParametersChanged();
        }));
    observers_.push_back(connect(application, &QGuiApplication::screenRemoved, this,
                                 [this](QScreen*) { screenParametersChanged(); }));
}

MonitorPresentation::~MonitorPresentation() {
    for (const auto& observer : observers_)
        disconnect(observer);
    pendingRelease_->cancel();
}

void MonitorPresentation::registerWindow(MonitorDisplayWindow* window) {
    if (window == nullptr) return;
    // Windows destroyed since the last registration leave null entries; they are dropped here so
    // the list does not grow each time a window is made anew.
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [](const QPointer<MonitorDisplayWindow>& kept) { return kept.isNull(); }),
                   windows_.end());
    windows_.emplace_back(window);
    QPointer<MonitorDisplayWindow> registered(window);
    connect(window, &MonitorDisplayWindow::exposureChanged, this, [this, registered](bool exposed) {
        if (registered) windowExposureChanged(registered.data(), exposed);
    });
}

bool MonitorPresentation::covering() const noexcept {
    return fullscreen_ && foreground_ && displayHasFocus_ && !displayedWindow_.isNull();
}

void MonitorPresentation::apply(bool force) {
    const bool cover = covering();
    for (const auto& window : windows_) {
        if (window.isNull()) continue;
        const bool displayed = window.data() == displayedWindow_.data();
        const int wanted = cover && displayed ? monitorLevel : 0;
        if (window->level() != wanted) {
            note("Window level " + std::to_string(window->level()) + " → " + std::to_string(wanted));
            window->setLevel(wanted);
        }
        window->setCovering(cover && displayed);
    }
    const std::uint32_t wanted = cover ? coveringOptions : 0;
    // options_ is only the record of the last result. The effect on the desktop comes from the
    // window calls above, which have run even when this returns early.
    if (!force && options_ == wanted) return;
    if (options_ == wanted) {
        note(std::string("Panel covering re-applied (") + (cover ? "covering" : "not covering") + ")");
    } else {
        note(cover ? "Panels covered (full screen, kept above)" : "Panels uncovered");
    }
    options_ = wanted;
}

void MonitorPresentation::show(MonitorDisplayWindow* window, bool activate) {
    if (window == nullptr) return;
    displayedWindow_ = window;
    window->fitScreen();
    if (activate) {
        // Both flags are set before Qt reports the activation, so with full screen wanted
        // covering() is already true and the window first appears covering.
        foreground_ = true;
        displayHasFocus_ = true;
        apply(true);
        window->show();
        window->window()->raise();
        window->window()->requestActivate();
        apply(true);
    } else {
        // Without activation the flags stay as they are and the window goes beneath the others.
        apply(false);
        window->show();
        window->window()->lower();
    }
}

void MonitorPresentation::hide(MonitorDisplayWindow* window) {
    if (window == nullptr) return;
    cancelHold();
    window->setLevel(0);
    window->setCovering(false);
    window->hide();
    if (window == displayedWindow_.data()) {
        // Cleared before apply(), since covering() needs a displayed window: with none left the
        // result is not covering and the options return to 0.
        displayedWindow_.clear();
        apply(false);
    }
}

void MonitorPresentation::setFullscreen(bool on) {
    fullscreen_ = on;
    apply(false);
}

void MonitorPresentation::loseForeground(const std::string& reason) {
    // A second loss during the hold is neither counted nor allowed to restart the timer.
    // foreground_ stays true until releaseHold(), which is what keeps the cover up meanwhile.
    if (!foreground_ || holdPending_) return;
    note("Focus lost: " + reason);
    ++focusLosses_;
    // The desktop does not say which application took the focus: the reason names the loss.
    lastLoss_ = reason + " at " + QTime::currentTime().toString("HH:mm:ss").toStdString();
    holdPending_ = true;
    pendingRelease_->schedule(std::chrono::milliseconds(static_cast<int>(releaseDelay * 1000)));
    if (auto report = onReport) report(this->report());
}

void MonitorPresentation::releaseHold() {
    // A callback that still arrives after cancelHold() has ended the hold does nothing.
    if (!holdPending_) return;
    holdPending_ = false;
    foreground_ = false;
    note("Focus loss lasted; panel cover released");
    apply(false);
}

void MonitorPresentation::cancelHold() {
    holdPending_ = false;
    pendingRelease_->cancel();
}

void MonitorPresentation::regainForeground() {
    // A loss that ends after 300 ms adds one to both counts, and the cover does not drop because
    // foreground_ was not cleared.
    if (holdPending_) {
        cancelHold();
        ++briefLosses_;
        if (auto report = onReport) report(this->report());
        note("Focus back within the hold");
    }
    foreground_ = true;
    apply(true);
}

void MonitorPresentation::windowBecameKey(QWindow* window) {
    const QString title = window != nullptr ? window->title() : QString();
    note("Key window: " + (window != nullptr ? title.toStdString() : std::string("unknown")));
    MonitorDisplayWindow* display = MonitorDisplayWindow::of(window);
    // Another window of the application taking the focus uncovers the desktop at once; the hold
    // applies only to losses of the foreground.
    displayHasFocus_ = display != nullptr;
    if (display != nullptr) displayedWindow_ = display;
    apply(true);
}

void MonitorPresentation::screenParametersChanged() {
    note("Screen parameters changed");
    for (const auto& window : windows_) {
        if (!window.isNull()) window->fitScreen();
    }
}

void MonitorPresentation::windowExposureChanged(MonitorDisplayWindow*, bool exposed) {
    note(exposed ? "Display window visible" : "Display window covered");
}

std::string MonitorPresentation::report() const {
    char delay[16];
    std::snprintf(delay, sizeof delay, "%.1f", releaseDelay);
    return "Focus taken from the display: " + std::to_string(focusLosses_) + " (" +
           std::to_string(briefLosses_) + " under " + delay + " s, held covered). Last: " + lastLoss_ + ".";
}

}  // namespace morvane::viewer::display
