#pragma once

#include "viewer/monitor_standby.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <string>

namespace morvane::viewer::display {

// What the waiting screen shows: the standby phase, the seconds until standby (none hides the
// countdown) and a problem shown in place of the usual hint. The Viewer model writes it; the
// screen's view redraws on every change. The texts the view shows are worked out here. Main thread
// only.
class MonitorScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The Viewer model writes the waiting screen's state.")
    Q_PROPERTY(int phase READ phaseValue NOTIFY phaseChanged)
    Q_PROPERTY(QVariant seconds READ secondsValue NOTIFY secondsChanged)
    Q_PROPERTY(QVariant problem READ problemValue NOTIFY problemChanged)
    // Standby, or the service stopped: the screen is plain black.
    Q_PROPERTY(bool dark READ dark NOTIFY phaseChanged)
    Q_PROPERTY(QString title READ title NOTIFY textsChanged)
    // The line under the title ("" for none); `showsProblem` when it is the problem.
    Q_PROPERTY(QString hint READ hint NOTIFY textsChanged)
    Q_PROPERTY(bool showsProblem READ showsProblem NOTIFY problemChanged)
    // "Sleep in 01:00"; "" while there are no seconds.
    Q_PROPERTY(QString countdown READ countdown NOTIFY secondsChanged)

  public:
    explicit MonitorScreenState(QObject* parent = nullptr);

    MonitorStandby::Phase phase() const noexcept { return phase_; }
    void setPhase(MonitorStandby::Phase phase);
    const std::optional<std::int64_t>& seconds() const noexcept { return seconds_; }
    void setSeconds(std::optional<std::int64_t> seconds);
    const std::optional<std::string>& problem() const noexcept { return problem_; }
    void setProblem(std::optional<std::string> problem);

    bool dark() const noexcept;
    QString title() const;
    QString hint() const;
    bool showsProblem() const noexcept { return problem_.has_value(); }
    QString countdown() const;
    // Seconds as minutes and seconds, two digits each: 125 is "02:05".
    static QString minutesAndSeconds(std::int64_t seconds);

  signals:
    void phaseChanged();
    void secondsChanged();
    void problemChanged();
    void textsChanged();

  private:
    int phaseValue() const noexcept { return static_cast<int>(phase_); }
    QVariant secondsValue() const;
    QVariant problemValue() const;

    MonitorStandby::Phase phase_ = MonitorStandby::Phase::waiting;
    std::optional<std::int64_t> seconds_ = 60;
    std::optional<std::string> problem_;
};

}  // namespace morvane::viewer::display
