#pragma once

#include "viewer/session_id.h"

#include <cstdint>
#include <optional>

namespace morvane::viewer {

// When the display goes to standby. Without a picture the Viewer counts down `delay` seconds and
// then puts the display to standby; a picture, an open controls window, "Show Display" and the
// screens waking stop or restart that countdown.
//
// A plain value: no timer, no clock, no output. Every operation that depends on time is handed the
// system uptime in seconds by its caller (one monotonic clock for every call). Operations whose
// condition does not hold change nothing.
class MonitorStandby {
  public:
    enum class Phase : std::uint8_t { stopped, waiting, connecting, streaming, standby };

    static constexpr double delay = 60;

    MonitorStandby() = default;

    void start(double now);
    void stop();
    void connected(const SessionID& session, double now);
    void receivedPicture(const SessionID& session);
    void disconnected(const SessionID& session, double now);
    void setControlsVisible(bool visible, double now);
    void showDisplay(double now);
    void screenWoke(double now);
    void tick(double now);

    Phase phase() const;
    bool keepDisplayAwake() const { return running_ && !displaySleeping_; }
    // Whole seconds until the deadline, rounded up, never below 0; none without a deadline.
    std::optional<std::int64_t> secondsRemaining(double now) const;

    bool running() const { return running_; }
    const std::optional<SessionID>& session() const { return session_; }
    bool hasPicture() const { return hasPicture_; }
    bool displaySleeping() const { return displaySleeping_; }
    bool controlsVisible() const { return controlsVisible_; }
    const std::optional<double>& deadline() const { return deadline_; }

    friend bool operator==(const MonitorStandby&, const MonitorStandby&) = default;

  private:
    std::optional<double> idleDeadline(double now) const;

    bool running_ = false;
    std::optional<SessionID> session_;
    bool hasPicture_ = false;
    bool displaySleeping_ = false;
    bool controlsVisible_ = false;
    std::optional<double> deadline_;
};

}  // namespace morvane::viewer
