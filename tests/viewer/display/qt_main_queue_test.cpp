/*
 * Checks that a queue served by Qt's event loop runs its work on the GUI thread and in order, and
 * what is left of it after a shutdown. The tests run on the GUI thread themselves, so nothing
 * posted can run until they spin the event loop with spinUntil or processEvents. Handlers capture
 * the test's locals by reference and touch them without locks, because they share its thread.
 */
#include "viewer/display/qt_main_queue.h"

#include "platform/dispatch/read_source.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include "tests/viewer/display/display_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace morvane::viewer::display {
namespace {

using namespace std::chrono_literals;
using platform::dispatch::ReadSource;
using platform::dispatch::SerialQueue;
using platform::dispatch::Timer;

// Needs a living QCoreApplication, as the instance is dereferenced.
bool onGuiThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(QtMainQueue, RunsWorkTimersAndReadSourcesOnTheGuiThread) {
    auto queue = QtMainQueue::create();
    EXPECT_TRUE(queue->isCurrent());
    auto worker = SerialQueue::create("morvane.test");
    worker->sync([&] { EXPECT_FALSE(queue->isCurrent()); });

    std::vector<int> order;
    bool allOnGui = true;
    // The posts come from another thread while this one waits in sync, so the hundred are queued
    // before the first can run; i is copied because the loop is over by then.
    worker->sync([&] {
        for (int i = 0; i < 100; ++i)
            queue->async([&, i] {
                order.push_back(i);
                allOnGui = allOnGui && onGuiThread();
            });
    });
    ASSERT_TRUE(testing::spinUntil([&] { return order.size() == 100; }, 20000));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);

    int ticks = 0;
    auto timer = Timer::create(queue);
    timer->setHandler([&] {
        allOnGui = allOnGui && onGuiThread();
        if (++ticks == 3) timer->cancel();
    });
    timer->schedule(1ms, 5ms);

    int fds[2];
    // Without O_NONBLOCK the read loop below would block the GUI thread once the pipe is empty;
    // with it, read returns -1 and the loop ends.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    int bytes = 0;
    bool cancelled = false;
    auto source = ReadSource::create(fds[0], queue);
    source->setEventHandler([&] {
        allOnGui = allOnGui && onGuiThread();
        char buffer[8];
        while (read(fds[0], buffer, sizeof buffer) > 0)
            bytes++;
    });
    // The read end is closed here rather than right after cancel(), since the source may watch the
    // descriptor until this handler has run.
    source->setCancelHandler([&] {
        allOnGui = allOnGui && onGuiThread();
        cancelled = true;
        close(fds[0]);
    });
    source->resume();
    ASSERT_EQ(write(fds[1], "x", 1), 1);

    ASSERT_TRUE(testing::spinUntil([&] { return ticks == 3 && bytes == 1; }, 20000));
    source->cancel();
    ASSERT_TRUE(testing::spinUntil([&] { return cancelled; }, 20000));
    QThread::msleep(30);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(allOnGui);
    close(fds[1]);
}

TEST(QtMainQueue, IsMadeOnlyOnTheGuiThread) {
    // EXPECT_THROW catches the exception inside the thread; one that escaped would end the
    // process.
    std::thread other([] { EXPECT_THROW(QtMainQueue::create(), std::logic_error); });
    other.join();
}

TEST(QtMainQueue, AfterShutdownTimersStopButPostedWorkStillRuns) {
    auto queue = QtMainQueue::create();
    int fired = 0;
    auto timer = Timer::create(queue, [&] { fired++; });
    timer->schedule(10ms, 10ms);
    queue->shutdown();
    bool ran = false;
    queue->async([&] { ran = true; });
    ASSERT_TRUE(testing::spinUntil([&] { return ran; }, 20000));
    // The sleep runs no events; it only lets a 10 ms timer fall due, so that one still alive would
    // fire in the next call.
    QThread::msleep(40);
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 0);
}

TEST(QtMainQueue, ShuttingDownAllAsTheApplicationEndsJoinsEveryQueueAndDropsLaterWork) {
    auto first = QtMainQueue::create();
    auto second = QtMainQueue::create("morvane.other");
    int fired = 0;
    auto timer = Timer::create(second, [&] { fired++; });
    timer->schedule(5ms, 5ms);
    bool before = false;
    // Still pending at shutDownAll, as no events are processed in between.
    first->async([&] { before = true; });
    QtMainQueue::shutDownAll();
    EXPECT_TRUE(first->isShutDown());
    EXPECT_TRUE(second->isShutDown());
    bool after = false;
    first->async([&] { after = true; });
    second->async([&] { after = true; });
    QThread::msleep(30);
    QCoreApplication::processEvents();
    EXPECT_FALSE(before);  // still pending when the application ended: dropped with it
    EXPECT_FALSE(after);
    EXPECT_EQ(fired, 0);
    // A queue made afterwards works again.
    auto third = QtMainQueue::create();
    bool ran = false;
    third->async([&] { ran = true; });
    EXPECT_TRUE(testing::spinUntil([&] { return ran; }, 20000));
}

}  // namespace
}  // namespace morvane::viewer::display
