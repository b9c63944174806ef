#include "app/quit_signals.h"

#include "viewer/display/qt_main_queue.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <signal.h>

namespace morvane::app {
namespace {

// Runs the event loop until the condition holds or two seconds have passed.
bool spinUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

TEST(QuitSignals, EachSignalReachesTheQuitFunctionOnTheMainThread) {
    auto mainQueue = viewer::display::QtMainQueue::create();
    int calls = 0;
    bool onMainThread = true;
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
    struct sigaction action {};
    ::sigaction(SIGTERM, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace morvane::app
