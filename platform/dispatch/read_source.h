#pragma once

#include "platform/dispatch/queue.h"

#include <functional>
#include <memory>

namespace morvane::platform::dispatch {

// Calls its event handler on its queue whenever the descriptor is readable, until cancelled.
// The descriptor stays the caller's; close it in the cancel handler, which runs once on the queue
// after the last event. No event is delivered once cancel() has been called.
class ReadSource : public std::enable_shared_from_this<ReadSource> {
  public:
    static std::shared_ptr<ReadSource> create(int fd, std::shared_ptr<Queue> queue);
    ~ReadSource();

    void setEventHandler(std::function<void()> handler);
    void setCancelHandler(std::function<void()> handler);
    // Starts delivering events. Must be called once, after the handlers are set.
    void resume();
    void cancel();
    bool isCancelled() const;
    int fd() const { return fd_; }

  private:
    struct State;
    ReadSource(int fd, std::shared_ptr<Queue> queue);
    std::shared_ptr<Queue> queue_;
    std::shared_ptr<State> state_;
    int fd_;
};

}  // namespace morvane::platform::dispatch
