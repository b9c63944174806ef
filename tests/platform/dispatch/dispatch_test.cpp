/*
 * Exercises serial queues, timers, read sources, the parallel loop and a main queue whose loop the
 * test itself runs. Callbacks record what happened, and many tests then send an empty item through
 * queue->sync: it returns only after the items queued before it, so the test thread can read the
 * records without a race. Sleeps before that barrier give deadlines and pipe events time to reach
 * the queue. Handlers that touch their own timer capture it by reference, so those timers are
 * released on the queue.
 */
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/parallel_loop.h"
#include "platform/dispatch/read_source.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer.h"
#include "tests/platform/dispatch/test_pipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace morvane::platform::dispatch {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThread) {
    auto queue = SerialQueue::create("morvane.test");
    // The caller's thread is not the queue's, even for the thread that created it.
    EXPECT_FALSE(queue->isCurrent());
    std::vector<int> order;
    std::set<std::thread::id> threads;
    bool allCurrent = true;
    for (int i = 0; i < 1000; ++i) {
        queue->async([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            allCurrent = allCurrent && queue->isCurrent();
        });
    }
    // Items run in order, so when this one is done all 1000 are. Until then the plain vector, set
    // and flag belong to the queue's thread.
    queue->sync([] {});
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(order[i], i);
    // A second id would mean that the items had moved between threads.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_TRUE(allCurrent);
    EXPECT_EQ(queue->label(), "morvane.test");
}

TEST(SerialQueue, PendingWorkRunsWhenReleasedAndReleaseFromOwnThreadIsSafe) {
    std::atomic<int> ran{0};
    {
        // The end of this scope drops the last reference with items possibly still pending. The
        // count is read right after it with no other wait, so the release itself must let all 100
        // run.
        auto queue = SerialQueue::create("morvane.test");
        for (int i = 0; i < 100; ++i)
            queue->async([&] { ran++; });
    }
    EXPECT_EQ(ran.load(), 100);

    std::promise<void> done;
    std::promise<void> posted;
    auto queue = SerialQueue::create("morvane.test");
    // The closure below takes over the shared pointer, so the call goes through a raw pointer that
    // the move does not empty.
    auto* raw = queue.get();
    raw->async([holder = std::move(queue), &done, posted = posted.get_future().share()]() mutable {
        // The last reference goes away on the queue's own thread, once the poster is done with it.
        posted.wait();
        // This runs the queue's teardown on the queue's own thread, where waiting for that thread
        // to end would never finish. `done` is set afterwards and so shows that the release
        // returned.
        holder.reset();
        done.set_value();
    });
    // Set only once async() has returned, so the queue cannot go away while this thread is still
    // inside that call.
    posted.set_value();
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(SerialQueueDeathTest, PreconditionStopsTheProgramOffTheQueue) {
    auto queue = SerialQueue::create("morvane.test");
    // EXPECT_DEATH runs the statement in a child process and matches the text against its error
    // output, so the test process itself lives on.
    EXPECT_DEATH(queue->assertCurrent(), "not on queue morvane.test");
    EXPECT_DEATH(dispatchPrecondition(nullptr), "no queue");
}

TEST(SerialQueueDeathTest, AnEscapedExceptionEndsTheProgramUnlessTheOwnerHandlesIt) {
    // The sleep only keeps the child alive until the queue's thread reaches the throwing item; the
    // program should end long before the five seconds pass.
    EXPECT_DEATH(
        {
            auto queue = SerialQueue::create("morvane.test.items");
            queue->async([] { throw std::runtime_error("item failed"); });
            std::this_thread::sleep_for(5s);
        },
        "Uncaught exception on queue morvane.test.items: item failed");
    // The same rule for a loop queue and a timer: the handler throws while runFor() is running the
    // loop, and the message must name that loop's label.
    EXPECT_DEATH(
        {
            auto loop = LoopMainQueue::create("morvane.test.loop");
            auto timer = Timer::create(loop, [] { throw std::logic_error("timer failed"); });
            timer->schedule(0ms);
            loop->runFor(5s);
        },
        "Uncaught exception on queue morvane.test.loop: timer failed");

    // With a handler the queue hands the exception over and goes on with its next item.
    auto queue = SerialQueue::create("morvane.test.handled");
    std::promise<std::string> handled;
    // The exception arrives as a std::exception_ptr, and rethrowing it is the way to get at its
    // message.
    queue->setErrorHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& exception) {
            handled.set_value(exception.what());
        }
    });
    std::promise<void> next;
    queue->async([] { throw std::runtime_error("handled"); });
    // Queued behind the throwing item, so it can only run if the queue went on after the failure.
    queue->async([&] { next.set_value(); });
    EXPECT_EQ(handled.get_future().get(), "handled");
    EXPECT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Timer, OneShotFiresOnceOnItsQueue) {
    auto queue = SerialQueue::create("morvane.test");
    std::atomic<int> fired{0};
    std::atomic<bool> onQueue{false};
    auto timer = Timer::create(queue, [&] {
        fired++;
        onQueue = queue->isCurrent();
    });
    timer->schedule(10ms);
    // Fifteen times the delay, so a timer that wrongly repeated would have raised the count above
    // 1 by now.
    std::this_thread::sleep_for(150ms);
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 1);
    EXPECT_TRUE(onQueue.load());
}

TEST(Timer, RepeatsUntilCancelledFromItsHandler) {
    auto queue = SerialQueue::create("morvane.test");
    std::atomic<int> fired{0};
    std::promise<void> done;
    // Created without a handler, because the handler set next refers to the variable that holds
    // the timer.
    std::shared_ptr<Timer> timer = Timer::create(queue);
    timer->setHandler([&] {
        // Firings are due at about 1, 6 and 11 ms, and the third cancels the timer from inside its
        // own handler. The 50 ms wait further down leaves room for about ten more, which must not
        // come.
        if (++fired == 3) {
            timer->cancel();
            done.set_value();
        }
    });
    timer->schedule(1ms, 5ms);
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 3);
    // Released on the queue, where no firing can be running at the same moment.
    queue->sync([&] { timer.reset(); });
}

TEST(Timer, RescheduledFromItsOwnHandlerReplacesTheRepeat) {
    auto queue = SerialQueue::create("morvane.test");
    std::vector<std::uint64_t> firings;
    std::promise<void> done;
    std::shared_ptr<Timer> timer = Timer::create(queue);
    timer->setHandler([&] {
        firings.push_back(uptimeNanoseconds());
        if (firings.size() == 1) timer->schedule(40ms);  // one shot replaces the 2 ms repeat
        if (firings.size() == 2) done.set_value();
    });
    timer->schedule(1ms, 2ms);
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    // At the old 2 ms interval about fifty more firings would fit in here, so a count of 2 shows
    // that the repeat is gone and the one shot did not repeat.
    std::this_thread::sleep_for(100ms);
    queue->sync([] {});
    ASSERT_EQ(firings.size(), 2u);
    // Nanoseconds: at least 35 ms between the firings, a little under the 40 ms asked for but far
    // above the 2 ms of the replaced repeat.
    EXPECT_GE(firings[1] - firings[0], 35'000'000u);
    queue->sync([&] { timer.reset(); });
}

TEST(Timer, CancelBeforeDeadlineAndReleaseDeliverNothing) {
    auto queue = SerialQueue::create("morvane.test");
    std::atomic<int> fired{0};
    auto cancelled = Timer::create(queue, [&] { fired++; });
    cancelled->schedule(30ms);
    cancelled->cancel();
    auto released = Timer::create(queue, [&] { fired++; });
    released->schedule(30ms);
    // Dropping the last reference before the deadline must work like cancel(); the 100 ms wait
    // passes both 30 ms deadlines.
    released.reset();
    std::this_thread::sleep_for(100ms);
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 0);
}

TEST(ReadSource, DeliversReadinessUntilDrained) {
    auto queue = SerialQueue::create("morvane.test");
    Pipe pipe;
    std::atomic<int> bytes{0};
    auto source = ReadSource::create(pipe.readEnd(), queue);
    source->setEventHandler([&] {
        char buffer[16];
        ssize_t n;
        // Reads until nothing is left, so the read end must not block: on an empty pipe whose
        // write end is open, a blocking read would hold up the queue.
        while ((n = read(pipe.readEnd(), buffer, sizeof buffer)) > 0)
            bytes += static_cast<int>(n);
    });
    source->resume();
    for (int i = 0; i < 5; ++i) {
        pipe.write();
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(50ms);
    queue->sync([] {});
    EXPECT_EQ(bytes.load(), 5);
    source->cancel();
    // Lets the cancellation pass through the queue while the pipe is still open.
    queue->sync([] {});
}

TEST(ReadSource, CancelWhileAnEventIsQueuedDeliversNothingAndRunsCancelHandlerOnce) {
    auto queue = SerialQueue::create("morvane.test");
    Pipe pipe;
    // The cancel handler closes this descriptor, so the test takes it out of the pipe first.
    int fd = pipe.takeReadEnd();
    std::atomic<int> events{0};
    std::atomic<int> cancels{0};
    auto source = ReadSource::create(fd, queue);
    source->setEventHandler([&] { events++; });
    source->setCancelHandler([&, fd] {
        cancels++;
        close(fd);
    });
    source->resume();
    queue->sync([] {});

    // Hold the queue so the readiness event is queued behind this item, then cancel from inside.
    std::promise<void> release;
    auto released = release.get_future().share();
    // While this item waits the queue can run nothing else, so the event raised by the write stays
    // behind it. The second cancel() must not lead to a second run of the cancel handler.
    queue->async([&, released] {
        released.wait();
        source->cancel();
        source->cancel();
    });
    pipe.write();
    std::this_thread::sleep_for(50ms);
    release.set_value();
    std::this_thread::sleep_for(50ms);
    queue->sync([] {});
    EXPECT_EQ(events.load(), 0);
    EXPECT_EQ(cancels.load(), 1);
    EXPECT_TRUE(source->isCancelled());
    // The cancel handler closed the descriptor.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(ParallelLoop, RunsEveryIterationOnceAndJoins) {
    for (std::size_t iterations : {0u, 1u, 4u, 1000u}) {
        // One counter per index, so that a skipped or repeated iteration shows up as 0 or 2. They
        // are read straight after the call, which must therefore have joined its workers; with 0
        // iterations the body must not run.
        std::vector<std::atomic<int>> counts(iterations);
        concurrentPerform(iterations, [&](std::size_t i) { counts[i]++; });
        for (auto& count : counts)
            EXPECT_EQ(count.load(), 1);
    }
    EXPECT_GE(activeProcessorCount(), 1u);
}

TEST(ParallelLoop, NestedLoopsAndFailuresJoinBeforeReturning) {
    std::atomic<int> inner{0};
    // Each outer iteration starts a loop of its own, 8 x 8 = 64 in all. The inner loops must make
    // progress even while the outer ones occupy the workers.
    concurrentPerform(8, [&](std::size_t) { concurrentPerform(8, [&](std::size_t) { inner++; }); });
    EXPECT_EQ(inner.load(), 64);

    std::atomic<int> ran{0};
    EXPECT_THROW(concurrentPerform(16,
                                   [&](std::size_t i) {
                                       ran++;
                                       if (i == 3) throw std::runtime_error("boom");
                                   }),
                 std::runtime_error);
    // The failure of iteration 3 does not stop the others: all 16 run, and the exception reaches
    // the caller afterwards.
    EXPECT_EQ(ran.load(), 16);
}

TEST(LoopMainQueue, RunsPostedWorkOnTheTestThread) {
    auto main = LoopMainQueue::create();
    auto worker = SerialQueue::create("morvane.test");
    // Not current although this thread will run the loop: the queue counts as current inside its
    // items, as `onMain` shows later.
    EXPECT_FALSE(main->isCurrent());
    std::vector<int> order;
    bool onMain = false;
    worker->async([&] {
        main->async([&] { order.push_back(1); });
        main->async([&] {
            order.push_back(2);
            onMain = main->isCurrent();
        });
    });
    // The posted items run on this thread inside runUntil(), so the predicate can read `order`
    // without a lock.
    EXPECT_TRUE(main->runUntil([&] { return order.size() == 2; }, 5s));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(onMain);
    // A condition that never holds ends the wait after 20 ms with false.
    EXPECT_FALSE(main->runUntil([] { return false; }, 20ms));

    int fired = 0;
    auto timer = Timer::create(main, [&] { fired++; });
    timer->schedule(5ms);
    EXPECT_TRUE(main->runUntil([&] { return fired == 1; }, 5s));
}

}  // namespace
}  // namespace morvane::platform::dispatch

namespace morvane::platform::dispatch {
namespace {

// Cancels a source whose loop is destroyed without having run, and checks that the descriptor
// still belongs to the caller. fcntl with F_GETFD returns -1 for a closed descriptor, so any other
// result means it is open, and the test closes both ends itself.
TEST(ReadSource, NeverClosesTheCallersDescriptorWhenItsLoopGoesAway) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    {
        auto loop = LoopMainQueue::create();
        auto source = ReadSource::create(fds[0], loop);
        source->resume();
        source->cancel();
        // The loop never runs: the cancel work is dropped with it.
    }
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace morvane::platform::dispatch
