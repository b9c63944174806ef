/*
 * Raises real signals in the test process and checks that QuitSignals hands each one to the quit
 * function on Qt's main thread, by way of the main queue and the event loop. Signal handling and
 * the descriptor limit belong to the whole process, so both must be back to normal when a test
 * ends.
 */
#include "app/quit_signals.h"

#include "tests/support/open_descriptors.h"
#include "viewer/display/qt_main_queue.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace morvane::app {
namespace {

// Runs the event loop until the condition holds or two seconds have passed.
bool spinUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met in the last turn still counts.
    return condition();
}

TEST(QuitSignals, EachSignalReachesTheQuitFunctionOnTheMainThread) {
    auto mainQueue = viewer::display::QtMainQueue::create();
    int calls = 0;
    bool onMainThread = true;
    // Must stay alive while signals are raised, since the default action of all three ends the
    // process.
    auto installed = QuitSignals::install(mainQueue, [&] {
        ++calls;
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    int expected = 0;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(::raise(number), 0);
        ++expected;
        EXPECT_TRUE(spinUntil([&] { return calls == expected; })) << "signal " << number;
    }
    EXPECT_TRUE(onMainThread);

    // Released, the default disposition is back.
    installed.reset();
    // With a null new action, sigaction only reads the current one.
    struct sigaction action {};
    ::sigaction(SIGTERM, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

// Without a descriptor for the pipe the install fails with its error, and the process goes on.
TEST(QuitSignals, AnInstallWithoutDescriptorsFailsWithItsError) {
    auto mainQueue = viewer::display::QtMainQueue::create();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // The limit bounds descriptor numbers. The few still free below it are used up by dup until it
    // fails, which leaves none for the pipe.
    tight.rlim_cur = static_cast<rlim_t>(testing::openDescriptorCount() + 4);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> taken;
    for (int made; (made = ::dup(0)) >= 0;)
        taken.push_back(made);
    EXPECT_THROW(QuitSignals::install(mainQueue, [] {}), std::runtime_error);
    for (int descriptor : taken)
        ::close(descriptor);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    struct sigaction action {};
    ::sigaction(SIGTERM, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace morvane::app
