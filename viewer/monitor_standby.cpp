/*
 * Decides from events and caller-supplied times whether the display is awake, counting down or in
 * standby. Each event rewrites the same few fields, and tick() is the one place where an expired
 * deadline becomes standby. The code keeps a sleeping display free of a deadline, and a session
 * with a picture free of both.
 */
#include "viewer/monitor_standby.h"

#include <cmath>

namespace morvane::viewer {

std::optional<double> MonitorStandby::idleDeadline(double now) const {
    if (hasPicture_ || controlsVisible_) return std::nullopt;
    return now + delay;
}

void MonitorStandby::start(double now) {
    // A second start() must not push back a countdown that is already under way.
    if (running_) return;
    running_ = true;
    displaySleeping_ = false;
    deadline_ = idleDeadline(now);
}

void MonitorStandby::stop() {
    *this = MonitorStandby();
}

void MonitorStandby::connected(const SessionID& session, double now) {
    // A repeated report of the current session is ignored, so it neither discards the picture nor
    // restarts the countdown.
    if (!running_ || session_ == session) return;
    session_ = session;
    hasPicture_ = false;
    displaySleeping_ = false;
    deadline_ = controlsVisible_ ? std::nullopt : std::optional<double>(now + delay);
}

void MonitorStandby::receivedPicture(const SessionID& session) {
    // An empty session_ also compares unequal, so a late picture from an ended session cannot stop
    // the countdown.
    if (!running_ || session_ != session) return;
    hasPicture_ = true;
    displaySleeping_ = false;
    deadline_.reset();
}

void MonitorStandby::disconnected(const SessionID& session, double now) {
    if (!running_ || session_ != session) return;
    session_.reset();
    hasPicture_ = false;
    // While standby is in effect the display stays asleep and no countdown starts.
    if (!displaySleeping_) deadline_ = controlsVisible_ ? std::nullopt : std::optional<double>(now + delay);
}

void MonitorStandby::setControlsVisible(bool visible, double now) {
    if (visible == controlsVisible_) return;
    // Recorded even when stopped, so that a later start() sees open controls and sets no deadline.
    controlsVisible_ = visible;
    if (!running_) return;
    displaySleeping_ = false;
    deadline_ = (visible || hasPicture_) ? std::nullopt : std::optional<double>(now + delay);
}

void MonitorStandby::showDisplay(double now) {
    if (!running_) return;
    displaySleeping_ = false;
    deadline_ = idleDeadline(now);
}

void MonitorStandby::screenWoke(double now) {
    // Unlike showDisplay(), this leaves a running countdown alone.
    if (!running_ || !displaySleeping_) return;
    displaySleeping_ = false;
    deadline_ = idleDeadline(now);
}

void MonitorStandby::tick(double now) {
    // The deadline itself counts as reached: after start(100) it is 160, so tick(159.9) does
    // nothing and tick(160) enters standby.
    if (!running_ || !deadline_ || *deadline_ > now) return;
    displaySleeping_ = true;
    deadline_.reset();
}

MonitorStandby::Phase MonitorStandby::phase() const {
    if (!running_) return Phase::stopped;
    // Tested before the session, since a connected session without a picture can be in standby
    // too.
    if (displaySleeping_) return Phase::standby;
    if (hasPicture_) return Phase::streaming;
    if (session_) return Phase::connecting;
    return Phase::waiting;
}

std::optional<std::int64_t> MonitorStandby::secondsRemaining(double now) const {
    if (!deadline_) return std::nullopt;
    // With a deadline of 160, a time of 100.4 leaves 59.6 and gives 60; a late call at 165 gives
    // 0.
    const double remaining = std::ceil(*deadline_ - now);
    if (remaining < 0) return 0;
    return static_cast<std::int64_t>(remaining);
}

}  // namespace morvane::viewer
