#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace morvane::viewer::display {

// Runs the GUI thread's events until the predicate holds or the time is up; returns the predicate.
inline bool processEventsUntil(const std::function<bool()>& predicate, int timeoutMs = 20000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!predicate()) {
        if (elapsed.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace morvane::viewer::display
