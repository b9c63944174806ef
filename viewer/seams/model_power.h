#pragma once

#include <functional>
#include <string>

namespace morvane::viewer::seams {

// Power management as the Viewer model drives it: the machine kept awake while the Viewer runs, the
// display woken, dimmed or put to sleep, and the keep-awake choice. Main thread only.
class ModelPower {
  public:
    virtual ~ModelPower() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // `on`: the display is wanted; `wake`: wake it even when `on` has not changed.
    virtual void setDisplayAwake(bool on, bool wake) = 0;
    virtual bool keepAwake() const = 0;
    // Stores the choice and applies it during standby.
    virtual void setKeepAwake(bool keepAwake) = 0;
    // Receives every notice or failure text.
    virtual void setReport(std::function<void(const std::string&)> handler) = 0;
};

}  // namespace morvane::viewer::seams
