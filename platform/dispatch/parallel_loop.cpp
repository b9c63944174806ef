#include "platform/dispatch/parallel_loop.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/clock.h"

namespace morvane::platform::dispatch {

namespace {

class WorkerPool {
  public:
    explicit WorkerPool(unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([this] { run(); });
    }
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& thread : threads_)
            thread.join();
    }
    // Queues `copies` of a task under one lock. Waking every worker takes one call where waking
    // each on its own takes one per worker, which the caller of a loop would wait for before it
    // starts on the loop itself.
    void submit(const std::function<void()>& task, std::size_t copies) {
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < copies; ++i)
                tasks_.push_back(task);
        }
        if (copies >= threads_.size()) {
            ready_.notify_all();
            return;
        }
        for (std::size_t i = 0; i < copies; ++i)
            ready_.notify_one();
    }
    // Puts a task that a worker is running back at the end of the line, behind the tasks of other
    // loops. That worker takes the next task at once, so no other needs waking.
    void requeue(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  private:
    void run() {
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

WorkerPool& pool() {
    static WorkerPool instance(std::max(1u, activeProcessorCount()) - (activeProcessorCount() > 1 ? 1 : 0));
    return instance;
}

struct Loop {
    Loop(std::size_t iterations, const std::function<void(std::size_t)>& body)
        : iterations(iterations), body(body) {}
    const std::size_t iterations;
    const std::function<void(std::size_t)>& body;
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable done;

    // Takes iterations until none is left or, after the first, until the uptime `until` (in
    // nanoseconds) has passed. Returns whether iterations are left to take. Returns without
    // touching `body` when a late worker arrives after the caller has already returned.
    bool work(std::uint64_t until) {
        std::size_t count = 0;
        std::exception_ptr error;
        bool left = false;
        for (std::size_t i = next.fetch_add(1); i < iterations; i = next.fetch_add(1)) {
            try {
                body(i);
            } catch (...) {
                if (!error) error = std::current_exception();
            }
            ++count;
            if (uptimeNanoseconds() >= until) {
                left = next.load() < iterations;
                break;
            }
        }
        if (count == 0) return false;
        std::lock_guard lock(mutex);
        if (error && !failure) failure = error;
        finished += count;
        if (finished == iterations) done.notify_all();
        return left;
    }
};

// A helper works on a loop for one slice of time and then goes to the back of the line, so that
// loops started side by side (by different callers) share the workers instead of the first one
// holding them all until it is done.
constexpr std::uint64_t sliceNanoseconds = 100'000;

void help(const std::shared_ptr<Loop>& loop) {
    if (loop->work(uptimeNanoseconds() + sliceNanoseconds)) pool().requeue([loop] { help(loop); });
}

}  // namespace

unsigned activeProcessorCount() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}

void concurrentPerform(std::size_t iterations, const std::function<void(std::size_t)>& body) {
    if (iterations == 0) return;
    if (iterations == 1) {
        body(0);
        return;
    }
    auto loop = std::make_shared<Loop>(iterations, body);
    const std::size_t helpers = std::min<std::size_t>(iterations - 1, pool().size());
    pool().submit([loop] { help(loop); }, helpers);
    // The caller works on its own loop until every iteration is taken.
    loop->work(std::numeric_limits<std::uint64_t>::max());
    std::unique_lock lock(loop->mutex);
    loop->done.wait(lock, [&] { return loop->finished == iterations; });
    if (loop->failure) std::rethrow_exception(loop->failure);
}

}  // namespace morvane::platform::dispatch
