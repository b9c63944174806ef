#pragma once

#include "viewer/monitor_standby.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace morvane::viewer::seams {

// The "No signal" screen and its observable state, as the Viewer model drives it. Main thread only.
class ModelWaitingScreen {
  public:
    virtual ~ModelWaitingScreen() = default;

    virtual MonitorStandby::Phase phase() const = 0;
    virtual void setPhase(MonitorStandby::Phase phase) = 0;
    // Whole seconds until standby; none hides the countdown.
    virtual std::optional<std::int64_t> seconds() const = 0;
    virtual void setSeconds(std::optional<std::int64_t> seconds) = 0;
    // Shown in place of the usual hint.
    virtual void setProblem(std::optional<std::string> problem) = 0;

    virtual void show(bool activate) = 0;
    virtual void hide() = 0;
    virtual void close() = 0;
    // Escape on the waiting screen.
    virtual void setOnEscape(std::function<void()> handler) = 0;
};

}  // namespace morvane::viewer::seams
