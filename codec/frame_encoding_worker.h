#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/serial_queue.h"

namespace morvane::codec {

// The outcome of one encoding job: its result or the error it threw.
template <typename T>
class JobResult {
  public:
    static JobResult success(T value) { return JobResult(std::in_place_index<0>, std::move(value)); }
    static JobResult failure(std::exception_ptr error) {
        return JobResult(std::in_place_index<1>, std::move(error));
    }

    bool hasValue() const noexcept { return outcome_.index() == 0; }
    // The result; rethrows the job's error when there is none.
    T& value() {
        if (!hasValue()) std::rethrow_exception(std::get<1>(outcome_));
        return std::get<0>(outcome_);
    }
    std::exception_ptr error() const { return hasValue() ? nullptr : std::get<1>(outcome_); }

  private:
    template <std::size_t index, typename V>
    JobResult(std::in_place_index_t<index> tag, V&& content) : outcome_(tag, std::forward<V>(content)) {}
    std::variant<T, std::exception_ptr> outcome_;
};

// Runs one encoding job at a time on its own serial queue ("morvane.encode" unless named otherwise,
// for an encoder whose stages run on workers of their own) and refuses more while one is under
// way, so a slow encoder drops frames instead of queueing them. `isBusy` lives on the owner's queue
// only: submit there, and completions arrive there. Releasing the worker waits for a job under way;
// its completion is then dropped.
class FrameEncodingWorker : public std::enable_shared_from_this<FrameEncodingWorker> {
  public:
    static std::shared_ptr<FrameEncodingWorker> create(std::shared_ptr<platform::dispatch::Queue> owner,
                                                       std::string label = "morvane.encode");

    bool isBusy() const { return isBusy_; }

    // False while a job is under way: the job is not run and the completion never called. Otherwise
    // the job runs on the worker queue and the completion gets its outcome on the owner's queue,
    // after `isBusy` has been cleared (so the completion may submit the next job).
    template <typename T>
    bool submit(std::function<T()> job, std::function<void(JobResult<T>)> completion) {
        owner_->assertCurrent();
        if (isBusy_) return false;
        isBusy_ = true;
        worker_->async([weak = weak_from_this(), owner = owner_, job = std::move(job),
                        completion = std::move(completion)] {
            auto outcome = run(job);
            owner->async([weak, completion, outcome = std::move(outcome)]() mutable {
                auto self = weak.lock();
                if (!self) return;
                self->isBusy_ = false;
                auto callback = completion;
                if (callback) callback(std::move(outcome));
            });
        });
        return true;
    }

  private:
    FrameEncodingWorker(std::shared_ptr<platform::dispatch::Queue> owner, std::string label);

    template <typename T>
    static JobResult<T> run(const std::function<T()>& job) {
        try {
            return JobResult<T>::success(job());
        } catch (...) {
            return JobResult<T>::failure(std::current_exception());
        }
    }

    std::shared_ptr<platform::dispatch::Queue> owner_;
    std::shared_ptr<platform::dispatch::SerialQueue> worker_;
    bool isBusy_ = false;
};

}  // namespace morvane::codec
