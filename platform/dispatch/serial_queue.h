#pragma once

#include "platform/dispatch/queue.h"

#include <memory>
#include <string>

namespace morvane::platform::dispatch {

// A serial queue: one thread running an io_context. Work posted before the queue is released still
// runs; releasing the queue waits for that work, except on the queue's own thread, where the thread
// finishes the remaining work by itself.
class SerialQueue final : public Queue {
  public:
    static std::shared_ptr<SerialQueue> create(std::string label,
                                               QualityOfService qos = QualityOfService::userInitiated);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const override;
    void async(std::function<void()> work) override;
    bool isCurrent() const override;
    asio::io_context& context() override;
    QualityOfService qualityOfService() const;

    // Runs the work on the queue and waits for it. Must not be called from the queue itself.
    void sync(const std::function<void()>& work);

  private:
    struct State;
    explicit SerialQueue(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace morvane::platform::dispatch
