#pragma once

#include "platform/dispatch/queue.h"

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <string>

namespace morvane::platform::dispatch {
class ReadSource;
}

namespace morvane::platform::power {

class SleepSignalReceiver;

// Tells when the screens woke: the X screen saver turning off after it was on (read on an X
// connection of its own), or logind's PrepareForSleep(false) after the machine resumed.
//
// Thread: made, started and stopped on the main queue; the handler runs there. logind's signal
// arrives through the Qt event loop of the thread that started the watcher (the application's
// main thread). Lifetime: the handler holds nothing; stop() or release ends the watching.
class ScreenWakeWatcher : public std::enable_shared_from_this<ScreenWakeWatcher> {
  public:
    static std::shared_ptr<ScreenWakeWatcher> create(std::shared_ptr<dispatch::Queue> mainQueue,
                                                     std::string xDisplay, QDBusConnection systemBus);
    ~ScreenWakeWatcher();

    void setHandler(std::function<void()> handler);
    // Begins watching whatever of the two is there. A second call does nothing.
    void start();
    void stop();

    bool watchesX() const { return source_ != nullptr; }
    bool watchesLogind() const { return receiver_ != nullptr; }

  private:
    ScreenWakeWatcher(std::shared_ptr<dispatch::Queue> mainQueue, std::string xDisplay,
                      QDBusConnection systemBus);
    void woke();

    std::shared_ptr<dispatch::Queue> main_;
    std::string xDisplay_;
    QDBusConnection systemBus_;
    std::function<void()> handler_;
    std::shared_ptr<dispatch::ReadSource> source_;
    std::unique_ptr<SleepSignalReceiver> receiver_;
    bool started_ = false;
};

}  // namespace morvane::platform::power
