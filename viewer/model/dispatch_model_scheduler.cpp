/*
 * Builds each timer in the same order: a dispatch timer is created on the main queue with the
 * handler, scheduled, then wrapped so that the model holds it only as a ModelTimer.
 */
#include "viewer/model/dispatch_model_scheduler.h"

#include "platform/dispatch/timer.h"

namespace morvane::viewer::model {

namespace {

class DispatchModelTimer final : public ModelTimer {
  public:
    explicit DispatchModelTimer(std::shared_ptr<platform::dispatch::Timer> timer)
        : timer_(std::move(timer)) {}
    // Cancelling here is what makes releasing the last reference stop the timer, as ModelTimer
    // promises. After an explicit cancel() it runs a second time, so the dispatch timer's cancel()
    // has to accept repeated calls.
    ~DispatchModelTimer() override { timer_->cancel(); }
    void cancel() override { timer_->cancel(); }

  private:
    std::shared_ptr<platform::dispatch::Timer> timer_;
};

}  // namespace

std::shared_ptr<ModelTimer> DispatchModelScheduler::repeating(Duration delay, Duration interval,
                                                              Duration leeway,
                                                              std::function<void()> handler) {
    auto timer = platform::dispatch::Timer::create(mainQueue_, std::move(handler));
    timer->schedule(delay, interval, leeway);
    return std::make_shared<DispatchModelTimer>(std::move(timer));
}

std::shared_ptr<ModelTimer> DispatchModelScheduler::once(Duration delay, std::function<void()> handler) {
    auto timer = platform::dispatch::Timer::create(mainQueue_, std::move(handler));
    timer->schedule(delay);
    return std::make_shared<DispatchModelTimer>(std::move(timer));
}

}  // namespace morvane::viewer::model
