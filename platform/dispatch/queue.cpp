/*
 * Implements the queue's thread check and its rule for escaped exceptions. The rule lives in a
 * shared object with its own lock: run feeds it what escapes the io_context, and handleUncaught
 * feeds it what a queue caught itself. With no handler set, the program ends.
 */
#include "platform/dispatch/queue.h"

#include <cstdio>
#include <cstdlib>

namespace morvane::platform::dispatch {

void Queue::assertCurrent() const {
    if (!isCurrent()) {
        std::fprintf(stderr, "dispatch precondition failed: not on queue %s\n", label().c_str());
        std::abort();
    }
}

void Queue::setErrorHandler(ErrorHandler handler) {
    errorRule_->setHandler(std::move(handler));
}

void Queue::handleUncaught(std::exception_ptr error) const {
    errorRule_->handle(label(), std::move(error));
}

void Queue::ErrorRule::setHandler(ErrorHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void Queue::ErrorRule::handle(const std::string& label, std::exception_ptr error) const {
    ErrorHandler handler;
    {
        std::lock_guard lock(mutex_);
        // The copy lets the handler run without the lock, so it may itself call setErrorHandler
        // without deadlock.
        handler = handler_;
    }
    if (!handler) endForUncaughtException(label, std::move(error));
    handler(std::move(error));
}

void Queue::ErrorRule::run(const std::string& label, asio::io_context& io) const {
    for (;;) {
        try {
            io.run();
            // A normal return means the context stopped or ran out of work; after an exception the
            // loop calls run again, which asio allows without a restart.
            return;
        } catch (...) {
            handle(label, std::current_exception());
        }
    }
}

void endForUncaughtException(const std::string& label, std::exception_ptr error) {
    // Kept for a null pointer and for exceptions not derived from std::exception.
    std::string text = "an exception of unknown type";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        text = exception.what();
    } catch (...) {
    }
    std::fprintf(stderr, "Uncaught exception on queue %s: %s\n", label.c_str(), text.c_str());
    std::abort();
}

void dispatchPrecondition(const Queue* queue) {
    if (queue == nullptr) {
        std::fprintf(stderr, "dispatch precondition failed: no queue\n");
        std::abort();
    }
    queue->assertCurrent();
}

}  // namespace morvane::platform::dispatch
