#pragma once

#include "viewer/display/monitor_screen_state.h"
#include "viewer/seams/model_waiting_screen.h"

#include <functional>
#include <memory>

namespace morvane::viewer::display {

class MonitorDisplayWindow;
class MonitorPresentation;
class PointerHiddenUntilMoved;

// Owns the waiting screen's state and its window, and shows, hides and closes the window through
// the covering presentation. The window is made on the first show() on the primary screen (nothing
// happens while there is no screen) and kept from then on; hide() and close() take it off the
// screen. Escape in the window calls `onEscape`. The presentation must outlive the controller.
// Main thread only.
class MonitorScreenController final : public seams::ModelWaitingScreen {
  public:
    explicit MonitorScreenController(MonitorPresentation& presentation);
    ~MonitorScreenController() override;
    MonitorScreenController(const MonitorScreenController&) = delete;
    MonitorScreenController& operator=(const MonitorScreenController&) = delete;

    // Shows the window; with `activate` it takes the focus and the pointer is hidden until the
    // mouse moves.
    void show(bool activate) override;
    void hide() override;
    // Hides the window and lets the pointer show again.
    void close() override;

    MonitorScreenState& state() { return *state_; }
    const MonitorScreenState& state() const { return *state_; }
    std::function<void()> onEscape;
    void setOnEscape(std::function<void()> handler) override { onEscape = std::move(handler); }

    // The model's view of the state.
    MonitorStandby::Phase phase() const override { return state_->phase(); }
    void setPhase(MonitorStandby::Phase phase) override { state_->setPhase(phase); }
    std::optional<std::int64_t> seconds() const override { return state_->seconds(); }
    void setSeconds(std::optional<std::int64_t> seconds) override { state_->setSeconds(seconds); }
    void setProblem(std::optional<std::string> problem) override { state_->setProblem(std::move(problem)); }

    // The window once made, for the owner's diagnostics and tests.
    MonitorDisplayWindow* window() const { return window_.get(); }
    bool pointerHidden() const;

  private:
    MonitorPresentation& presentation_;
    std::unique_ptr<MonitorScreenState> state_;
    std::unique_ptr<MonitorDisplayWindow> window_;
    std::unique_ptr<PointerHiddenUntilMoved> pointer_;
};

}  // namespace morvane::viewer::display
