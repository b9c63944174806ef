#pragma once

#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

namespace morvane::platform::dispatch {

enum class QualityOfService { userInteractive, userInitiated, utility, background };

// An executor that runs work items one at a time, in the order they were posted, on one thread.
// Timers and read sources are attached to a queue through its io_context.
class Queue {
  public:
    virtual ~Queue() = default;

    virtual const std::string& label() const = 0;
    // Posts a work item; it runs after every item posted before it.
    virtual void async(std::function<void()> work) = 0;
    // True on the queue's own thread while it runs a work item, a timer or a read source.
    virtual bool isCurrent() const = 0;
    virtual asio::io_context& context() = 0;

    // Stops the program when the caller is not on this queue: the dispatch precondition.
    void assertCurrent() const;
};

// The dispatch precondition for an optional queue: a missing queue fails too.
void dispatchPrecondition(const Queue* queue);

}  // namespace morvane::platform::dispatch
