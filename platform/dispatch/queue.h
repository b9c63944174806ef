#pragma once

#include <asio/io_context.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace morvane::platform::dispatch {

enum class QualityOfService { userInteractive, userInitiated, utility, background };

// The rule for an exception that escapes a work item, a timer or read-source handler, or an owner's
// callback called from one of them: it reaches the queue that ran it. When the queue's owner gave
// it an error handler, the handler gets the exception on the queue and the queue goes on with its
// next item; otherwise the queue ends the program, printing "Uncaught exception on queue LABEL: "
// and the exception's text. Components catch what they expect and report it through their own
// callbacks, so an exception that gets this far is a fault.
using ErrorHandler = std::function<void(std::exception_ptr error)>;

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

    // Gives the queue an error handler, or takes it away with an empty one; from any thread.
    void setErrorHandler(ErrorHandler handler);
    // Applies the rule to an exception that escaped something this queue ran; on the queue.
    void handleUncaught(std::exception_ptr error) const;

  protected:
    // The queue's error handler, shared with the thread that runs its items, which may finish them
    // after the queue itself is gone.
    class ErrorRule {
      public:
        void setHandler(ErrorHandler handler);
        void handle(const std::string& label, std::exception_ptr error) const;
        // Runs the context until it stops, applying the rule to whatever escapes; after a handled
        // exception it goes on with the next item.
        void run(const std::string& label, asio::io_context& io) const;

      private:
        mutable std::mutex mutex_;
        ErrorHandler handler_;
    };

    std::shared_ptr<ErrorRule> errorRule_ = std::make_shared<ErrorRule>();
};

// The end of the program for an exception nobody handles: prints "Uncaught exception on queue
// LABEL: " and its text to standard error and aborts.
[[noreturn]] void endForUncaughtException(const std::string& label, std::exception_ptr error);

// The dispatch precondition for an optional queue: a missing queue fails too.
void dispatchPrecondition(const Queue* queue);

}  // namespace morvane::platform::dispatch
