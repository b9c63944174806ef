/*
 * Holds the values behind the waiting screen and derives its texts from them on each read, so no
 * text is stored that could go stale. Setters compare first and signal only real changes, after
 * the new value is in place. Title and hint depend on both phase and problem, so either setter
 * also emits textsChanged.
 */
#include "viewer/display/monitor_screen_state.h"

namespace morvane::viewer::display {

MonitorScreenState::MonitorScreenState(QObject* parent) : QObject(parent) {}

void MonitorScreenState::setPhase(MonitorStandby::Phase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    // This signal also covers `dark`, which depends on the phase alone.
    emit phaseChanged();
    emit textsChanged();
}

void MonitorScreenState::setSeconds(std::optional<std::int64_t> seconds) {
    if (seconds == seconds_) return;
    seconds_ = seconds;
    emit secondsChanged();
}

void MonitorScreenState::setProblem(std::optional<std::string> problem) {
    if (problem == problem_) return;
    problem_ = std::move(problem);
    emit problemChanged();
    emit textsChanged();
}

bool MonitorScreenState::dark() const noexcept {
    return phase_ == MonitorStandby::Phase::standby || phase_ == MonitorStandby::Phase::stopped;
}

QString MonitorScreenState::title() const {
    // A problem takes precedence over the phase: even while connecting, the title is "Check
    // display" and the hint is the problem's text.
    if (problem_) return QStringLiteral("Check display");
    if (phase_ == MonitorStandby::Phase::connecting) return QStringLiteral("Connecting");
    return QStringLiteral("No signal");
}

QString MonitorScreenState::hint() const {
    if (problem_) return QString::fromStdString(*problem_);
    if (phase_ == MonitorStandby::Phase::connecting) return {};
    return QStringLiteral("Connect your Mac.");
}

QString MonitorScreenState::countdown() const {
    if (!seconds_) return {};
    return QStringLiteral("Sleep in ") + minutesAndSeconds(*seconds_);
}

QString MonitorScreenState::minutesAndSeconds(std::int64_t seconds) {
    // Minutes are not split into hours, and two digits is only a minimum width: 3600 gives "60:00"
    // and 6000 gives "100:00".
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(seconds / 60),
                             static_cast<long long>(seconds % 60));
}

QVariant MonitorScreenState::secondsValue() const {
    // An invalid QVariant reaches QML as undefined, which keeps "no value" distinct from 0
    // seconds.
    return seconds_ ? QVariant::fromValue(static_cast<qint64>(*seconds_)) : QVariant();
}

QVariant MonitorScreenState::problemValue() const {
    return problem_ ? QVariant(QString::fromStdString(*problem_)) : QVariant();
}

}  // namespace morvane::viewer::display
