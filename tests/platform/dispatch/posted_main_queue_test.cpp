#include "platform/dispatch/posted_main_queue.h"
#include "platform/dispatch/read_source.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer.h"
#include "tests/platform/dispatch/test_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane::platform::dispatch {
namespace {

using namespace std::chrono_literals;

// Stands in for the GUI thread: an event loop of its own that runs posted work in order, and
// drops what is posted after it has stopped, as the application's loop does.
class FakeMainThread final : public MainThreadPoster {
  public:
    FakeMainThread() : thread_([this] { run(); }) {}
    ~FakeMainThread() override { stop(); }

    void post(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            // Work that comes after stop() is dropped without a sign to the poster.
            if (stopping_) return;
            work_.push_back(std::move(work));
        }
        ready_.notify_one();
    }
    bool isMainThread() const override { return std::this_thread::get_id() == id_; }

    // Runs `work` on the main thread and waits for it.
    void sync(const std::function<void()>& work) {
        std::promise<void> done;
        // The closure refers to locals of this call, which the wait below keeps alive. Call it
        // from another thread and before stop(): on the main thread it would wait for an item that
        // cannot start, and after stop() the item is dropped and the wait never ends.
        post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }
    // Can be called again: after the first join the thread is no longer joinable, so the
    // destructor does no harm after TearDown. It joins, so it must not be called from an item on
    // the fake thread itself.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

  private:
    void run() {
        {
            std::lock_guard lock(mutex_);
            id_ = std::this_thread::get_id();
        }
        while (true) {
            // Declared inside the loop, so what an item captured is released on this thread before
            // the next item is taken.
            std::function<void()> item;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !work_.empty(); });
                // Reached with an empty queue only when stopping. Work posted before stop() is
                // therefore still run before the thread ends.
                if (work_.empty()) return;
                item = std::move(work_.front());
                work_.pop_front();
            }
            // Runs without the mutex, so an item can post further work; with the lock held, post()
            // would deadlock.
            item();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread::id id_;
    // Declared last because run() starts at once and uses the members above, which must already be
    // constructed.
    std::thread thread_;
};

// Gives each test a running fake main thread and a queue posting to it. The queue is released
// before the thread stops, since that release is itself an item on the thread and would be dropped
// afterwards.
struct PostedMainQueueTest : ::testing::Test {
    void SetUp() override {
        main = std::make_shared<FakeMainThread>();
        main->sync([] {});  // its thread id is known from here on
        queue = PostedMainQueue::create(main);
    }
    void TearDown() override {
        // Components are released on the main thread, as the application releases them.
        main->sync([&] { queue.reset(); });
        main->stop();
    }
    // Waits until `predicate`, read on the main thread, holds.
    bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            bool holds = false;
            // The predicate runs as an item of its own, behind whatever was posted before it, so
            // it may read state that belongs to the main thread.
            main->sync([&] { holds = predicate(); });
            if (holds) return true;
            // Leaves the main thread free between polls, so that timers and events get their turn.
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    std::shared_ptr<FakeMainThread> main;
    std::shared_ptr<PostedMainQueue> queue;
};

TEST_F(PostedMainQueueTest, PostsWorkInOrderToTheMainThread) {
    EXPECT_EQ(queue->label(), "morvane.main");
    EXPECT_FALSE(queue->isCurrent());
    auto worker = SerialQueue::create("morvane.test");
    std::vector<int> order;  // touched only on the main thread
    bool allCurrent = true;
    // Posts from a thread that is neither the main one nor the test's; sync() returns once all 500
    // items are handed over, not once they have run.
    worker->sync([&] {
        for (int i = 0; i < 500; ++i)
            queue->async([&, i] {
                order.push_back(i);
                allCurrent = allCurrent && queue->isCurrent();
            });
    });
    ASSERT_TRUE(eventually([&] { return order.size() == 500; }));
    main->sync([&] {
        for (int i = 0; i < 500; ++i)
            EXPECT_EQ(order[i], i);
        EXPECT_TRUE(allCurrent);
    });
}

TEST_F(PostedMainQueueTest, TimersFireOnTheMainThreadAndObeyCancelAndReschedule) {
    int oneShot = 0, repeats = 0, cancelled = 0;
    bool onMain = true;
    std::vector<std::uint64_t> rescheduled;
    std::shared_ptr<Timer> once, repeating, stopped, replaced;
    // All four timers are set up within one item, so no handler can run before the setup is
    // complete.
    main->sync([&] {
        once = Timer::create(queue, [&] {
            oneShot++;
            onMain = onMain && queue->isCurrent();
        });
        once->schedule(5ms);
        // The handler refers to the variable holding the timer, so the timer is created first and
        // gets its handler afterwards.
        repeating = Timer::create(queue);
        repeating->setHandler([&] {
            onMain = onMain && queue->isCurrent();
            if (++repeats == 3) repeating->cancel();
        });
        repeating->schedule(1ms, 3ms);
        stopped = Timer::create(queue, [&] { cancelled++; });
        stopped->schedule(20ms);
        stopped->cancel();
        replaced = Timer::create(queue);
        replaced->setHandler([&] {
            rescheduled.push_back(
                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
            if (rescheduled.size() == 1) replaced->schedule(40ms);  // one shot replaces the repeat
        });
        replaced->schedule(1ms, 2ms);
    });
    ASSERT_TRUE(eventually([&] { return oneShot == 1 && repeats == 3 && rescheduled.size() == 2; }));
    // Time for firings that must not come: the cancelled timer was due at 20 ms, and the two
    // repeats ran every 3 and 2 ms.
    std::this_thread::sleep_for(80ms);
    main->sync([&] {
        EXPECT_EQ(oneShot, 1);
        EXPECT_EQ(repeats, 3);
        EXPECT_EQ(cancelled, 0);
        ASSERT_EQ(rescheduled.size(), 2u);
        // The clock's ticks are taken as nanoseconds: at least 35 ms for a one shot of 40 ms,
        // where the replaced repeat would give about 2 ms.
        EXPECT_GE(rescheduled[1] - rescheduled[0], 35'000'000u);
        EXPECT_TRUE(onMain);
        // The handlers run on this thread and refer to these variables, so releasing the timers
        // here cannot overlap with a firing.
        once.reset();
        repeating.reset();
        stopped.reset();
        replaced.reset();
    });
}

TEST_F(PostedMainQueueTest, ATimerReleasedWhileItsFiringIsPostedDeliversNothing) {
    int fired = 0;
    std::shared_ptr<Timer> timer;
    std::promise<void> release;
    auto released = release.get_future().share();
    main->sync([&] {
        timer = Timer::create(queue, [&] { fired++; });
        timer->schedule(1ms);
    });
    // Hold the main thread past the deadline, so the firing waits behind this item.
    main->post([&, released] {
        released.wait();
        // By now the deadline has passed and the firing is waiting in the loop; releasing the
        // timer must still keep its handler from running.
        timer.reset();
    });
    // Well past the 1 ms deadline, while the main thread is still blocked.
    std::this_thread::sleep_for(30ms);
    release.set_value();
    std::this_thread::sleep_for(30ms);
    main->sync([&] { EXPECT_EQ(fired, 0); });
}

TEST_F(PostedMainQueueTest, ReadSourceDeliversOnTheMainThreadAndCancelsThere) {
    Pipe pipe;
    int bytes = 0, cancels = 0;
    bool onMain = true;
    std::shared_ptr<ReadSource> source;
    main->sync([&] {
        source = ReadSource::create(pipe.readEnd(), queue);
        source->setEventHandler([&] {
            onMain = onMain && queue->isCurrent();
            char buffer[16];
            ssize_t n;
            // Drains the pipe and stops at the first read that returns nothing, which needs a read
            // end that does not block.
            while ((n = read(pipe.readEnd(), buffer, sizeof buffer)) > 0)
                bytes += static_cast<int>(n);
        });
        source->setCancelHandler([&] {
            onMain = onMain && queue->isCurrent();
            cancels++;
        });
        source->resume();
    });
    for (int i = 0; i < 5; ++i) {
        pipe.write();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(eventually([&] { return bytes == 5; }));

    // Readiness seen by the waiting thread while the main thread is busy, then a cancel from the
    // main thread before the posted event runs: no event, one cancel handler.
    std::promise<void> release;
    // A shared future can be copied, as the std::function that post() takes requires of its
    // captures.
    auto released = release.get_future().share();
    main->post([&, released] {
        released.wait();
        source->cancel();
        source->cancel();
    });
    pipe.write();
    std::this_thread::sleep_for(30ms);
    release.set_value();
    ASSERT_TRUE(eventually([&] { return cancels == 1; }));
    // Gives a late event or a second cancel handler the chance to show itself before the counts
    // are checked.
    std::this_thread::sleep_for(20ms);
    main->sync([&] {
        // A sixth byte was written while the main thread was held, but the cancel came before its
        // event, so the count stays at 5.
        EXPECT_EQ(bytes, 5);
        EXPECT_EQ(cancels, 1);
        EXPECT_TRUE(onMain);
        source.reset();
    });
    EXPECT_NE(fcntl(pipe.readEnd(), F_GETFD), -1);  // still the caller's
}

TEST_F(PostedMainQueueTest, ShutdownJoinsTheWaitingThreadAndStopsFiring) {
    int fired = 0;
    Pipe pipe;
    std::shared_ptr<Timer> timer;
    std::shared_ptr<ReadSource> source;
    main->sync([&] {
        timer = Timer::create(queue, [&] { fired++; });
        // The first firing is due in 30 ms, and the shutdown follows within the same item, before
        // anything could fire.
        timer->schedule(30ms, 10ms);
        source = ReadSource::create(pipe.readEnd(), queue);
        source->setEventHandler([&] { fired++; });
        source->resume();
        queue->shutdown();
        // A second shutdown must have no effect.
        queue->shutdown();
        EXPECT_TRUE(queue->isShutDown());
    });
    pipe.write();
    // Covers the 30 ms deadline and several 10 ms repeats, with the pipe readable all the while;
    // neither handler may run.
    std::this_thread::sleep_for(80ms);
    bool ran = false;
    main->sync([&] {
        EXPECT_EQ(fired, 0);
        // Work still reaches a loop that runs; only the waiting thread is gone.
        queue->async([&] { ran = true; });
        timer.reset();
        source.reset();
        // The item posted just above has not run yet, since this one still occupies the thread. It
        // waits in the main thread's loop and must run although the queue object is released
        // first.
        queue.reset();
    });
    // Posted after the item that sets `ran`, so that item is done when this one reads the flag.
    main->sync([&] { EXPECT_TRUE(ran); });
    EXPECT_NE(fcntl(pipe.readEnd(), F_GETFD), -1);
}

TEST(PostedMainQueue, WorkPostedAfterTheLoopStoppedIsDropped) {
    auto main = std::make_shared<FakeMainThread>();
    auto queue = PostedMainQueue::create(main);
    // The thread has been joined when this returns, so the work below meets a loop that accepts
    // nothing more, and `ran` can be read without synchronisation.
    main->stop();
    bool ran = false;
    queue->async([&] { ran = true; });
    queue.reset();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace morvane::platform::dispatch
