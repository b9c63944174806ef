#pragma once

#include "platform/dispatch/main_queue.h"

#include <functional>
#include <memory>
#include <string>

namespace morvane::platform::dispatch {

// The thread of an event loop that someone else runs (the application's GUI thread), seen from the
// dispatch layer: work handed to `post` runs there, in order.
class MainThreadPoster {
  public:
    virtual ~MainThreadPoster() = default;
    // Any thread. Work posted after the loop has gone away is dropped without running.
    virtual void post(std::function<void()> work) = 0;
    // True on the loop's own thread.
    virtual bool isMainThread() const = 0;
};

// A main queue over an event loop it does not run. Work items go to the loop through the poster.
// Timers and read sources need an io_context: the queue runs one on a waiting thread of its own
// ("morvane.main.io"); a timer or read source that fires there only posts its continuation to the
// main thread, so every handler and every check of their state runs on the main thread.
//
// shutdown() stops and joins the waiting thread; the owner calls it before its event loop ends
// (the application does so while QCoreApplication is destroyed). Releasing the queue shuts it down
// too. After shutdown no timer or read source fires any more, and work still posted is dropped by
// the poster once its loop has gone.
class PostedMainQueue final : public MainQueue {
  public:
    static std::shared_ptr<PostedMainQueue> create(std::shared_ptr<MainThreadPoster> poster,
                                                   std::string label = "morvane.main");
    ~PostedMainQueue() override;
    PostedMainQueue(const PostedMainQueue&) = delete;
    PostedMainQueue& operator=(const PostedMainQueue&) = delete;

    const std::string& label() const override;
    void async(std::function<void()> work) override;
    bool isCurrent() const override;
    asio::io_context& context() override;

    // Stops the waiting thread and joins it; idempotent. From the waiting thread itself (which runs
    // no work of ours, but may drop a last reference) the thread is left to finish on its own.
    void shutdown();
    bool isShutDown() const;

  private:
    struct State;
    explicit PostedMainQueue(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace morvane::platform::dispatch
