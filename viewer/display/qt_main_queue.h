#pragma once

#include "platform/dispatch/posted_main_queue.h"

#include <memory>
#include <string>

namespace morvane::viewer::display {

// The application's main queue: work runs on the Qt GUI thread, posted into its event loop (queued
// invocations); timers and read sources wait on the queue's own waiting thread and continue on the
// GUI thread.
//
// Make it on the GUI thread once QCoreApplication exists (it throws std::logic_error otherwise).
// Every queue made here is shut down, its waiting thread joined, while QCoreApplication is being
// destroyed; work posted after that is dropped.
class QtMainQueue {
  public:
    static std::shared_ptr<platform::dispatch::PostedMainQueue> create(std::string label = "morvane.main");
    // What runs while QCoreApplication is destroyed, on the GUI thread: every queue made here is
    // shut down, its waiting thread joined, and work posted to it from then on is dropped.
    static void shutDownAll();
};

}  // namespace morvane::viewer::display
