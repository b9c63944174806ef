/*
 * Declares the scheduler that creates the model's timers on one shared dispatch queue, handed in
 * at construction.
 */
#pragma once

#include "platform/dispatch/queue.h"
#include "viewer/model/model_scheduler.h"

#include <memory>

namespace morvane::viewer::model {

// The model's timers as dispatch timers of the main queue.
class DispatchModelScheduler final : public ModelScheduler {
  public:
    explicit DispatchModelScheduler(std::shared_ptr<platform::dispatch::Queue> mainQueue)
        : mainQueue_(std::move(mainQueue)) {}

    std::shared_ptr<ModelTimer> repeating(Duration delay, Duration interval, Duration leeway,
                                          std::function<void()> handler) override;
    std::shared_ptr<ModelTimer> once(Duration delay, std::function<void()> handler) override;

  private:
    // Every timer is created on this queue, so it must be the main queue for handlers to run where
    // ModelScheduler says.
    std::shared_ptr<platform::dispatch::Queue> mainQueue_;
};

}  // namespace morvane::viewer::model
