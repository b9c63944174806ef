#pragma once

#include <QObject>

#include <functional>

namespace morvane::platform::power {

// Receives logind's PrepareForSleep signal for the wake watcher; calls `resumed` after the machine
// woke (the signal's argument false).
class SleepSignalReceiver : public QObject {
    Q_OBJECT
  public:
    explicit SleepSignalReceiver(std::function<void()> resumed) : resumed_(std::move(resumed)) {}

  public slots:
    void prepareForSleep(bool starting);

  private:
    std::function<void()> resumed_;
};

}  // namespace morvane::platform::power
