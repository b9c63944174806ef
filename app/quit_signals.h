#pragma once

#include "platform/dispatch/queue.h"
#include "platform/dispatch/read_source.h"

#include <functional>
#include <memory>

namespace morvane::app {

// SIGINT, SIGTERM and SIGHUP, turned into one call on the main queue. The signal handler only writes
// a byte into a pipe (the one thing a handler may safely do); a read source on the main queue drains
// the pipe and calls the quit function there, once per batch of signals.
//
// One per process. Releasing it restores the default dispositions and closes the pipe.
class QuitSignals {
  public:
    // From now until install(), each of the three signals ends the process at once with status 0:
    // call it first thing, before anything that can wait.
    static void exitUntilInstalled();
    static std::unique_ptr<QuitSignals> install(std::shared_ptr<platform::dispatch::Queue> mainQueue,
                                                std::function<void()> quit);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

  private:
    QuitSignals() = default;
    std::shared_ptr<platform::dispatch::ReadSource> source_;
    int writeEnd_ = -1;
};

}  // namespace morvane::app
