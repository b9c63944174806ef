#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/display/monitor_display_window.h"
#include "viewer/seams/model_presentation.h"

class QWindow;

namespace morvane::platform::dispatch {
class Queue;
class Timer;
}  // namespace morvane::platform::dispatch

namespace morvane::viewer::display {

// The one decision whether a display window covers the whole screen, desktop panels included: only
// while the model wants it (`setFullscreen`), the Viewer holds the foreground, a display window has
// the keyboard focus and one is displayed. A loss of the foreground releases the cover only after a
// hold of half a second, so a loss that ends within the hold never uncovers the desktop. Covering
// is the displayed window's level `monitorLevel` (stays on top) and the application's presentation
// options 0x100A (the displayed window full screen for the desktop); the numbers are kept for the
// log. Main thread only; the hold runs on the main queue.
class MonitorPresentation : public QObject, public seams::ModelPresentation {
    Q_OBJECT

  public:
    static constexpr int monitorLevel = 103;
    static constexpr double releaseDelay = 0.5;
    static constexpr std::uint32_t coveringOptions = 0x100A;

    // `watchApplication` connects the application's state and focus-window signals and the
    // screens' geometry; tests leave it off and call the event operations themselves.
    explicit MonitorPresentation(std::shared_ptr<platform::dispatch::Queue> mainQueue,
                                 bool watchApplication = true);
    ~MonitorPresentation() override;

    void registerWindow(MonitorDisplayWindow* window);
    void show(MonitorDisplayWindow* window, bool activate = true);
    void hide(MonitorDisplayWindow* window);
    void setFullscreen(bool on) override;

    std::string report() const;
    std::function<void(const std::string&)> onReport;
    void setOnReport(std::function<void(const std::string&)> handler) override {
        onReport = std::move(handler);
    }

    // The events the desktop delivers (through Qt, or a test).
    void loseForeground(const std::string& reason);
    void regainForeground();
    void windowBecameKey(QWindow* window);
    void screenParametersChanged();
    void windowExposureChanged(MonitorDisplayWindow* window, bool exposed);

    // State, for the model and tests.
    bool fullscreen() const noexcept { return fullscreen_; }
    bool foreground() const noexcept { return foreground_; }
    bool displayHasFocus() const noexcept { return displayHasFocus_; }
    bool covering() const noexcept;
    bool holdPending() const noexcept { return holdPending_; }
    MonitorDisplayWindow* displayedWindow() const noexcept { return displayedWindow_.data(); }
    std::uint32_t presentationOptions() const noexcept { return options_; }
    int focusLosses() const noexcept { return focusLosses_; }
    int briefLosses() const noexcept { return briefLosses_; }

    // Covering's effect on the windows: levels, and the options. With `force` the options are set
    // again even when they are already as wanted.
    void apply(bool force);

  private:
    void releaseHold();
    void cancelHold();

    std::shared_ptr<platform::dispatch::Queue> mainQueue_;
    bool fullscreen_ = false;
    bool foreground_ = false;
    bool displayHasFocus_ = false;
    QPointer<MonitorDisplayWindow> displayedWindow_;
    std::vector<QPointer<MonitorDisplayWindow>> windows_;
    std::shared_ptr<platform::dispatch::Timer> pendingRelease_;
    bool holdPending_ = false;
    int focusLosses_ = 0;
    int briefLosses_ = 0;
    std::string lastLoss_ = "none";
    std::uint32_t options_ = 0;
    std::vector<QMetaObject::Connection> observers_;
};

}  // namespace morvane::viewer::display
