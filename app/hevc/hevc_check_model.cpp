/*
 * Runs a long test on a worker thread and brings its progress and report back to the model's
 * thread as queued calls. The thread that run() starts posts each progress text to setResult() and
 * the returned report to finish(), which clears running_. The worker never touches running_ or
 * result_ itself, so they need no lock; the stop request crosses over through the atomic behind
 * stop_.
 */
#include "app/hevc/hevc_check_model.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace morvane::app {

HEVCCheckModel::HEVCCheckModel(QObject* parent)
    : HEVCCheckModel([](const HEVCCheck::Progress& progress,
                        const HEVCCheck::Stop& stop) { return HEVCCheck::run(progress, stop); },
                     parent) {}

HEVCCheckModel::HEVCCheckModel(Test test, QObject* parent) : QObject(parent), test_(std::move(test)) {
    // A test under way must not hold up the end of the program for minutes.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { stopAndJoin(); });
}

HEVCCheckModel::~HEVCCheckModel() {
    // Destroying a std::thread that is still joinable ends the program, so the join must come
    // before the members go.
    stopAndJoin();
}

void HEVCCheckModel::stopAndJoin() {
    // The flag goes first, or the join would wait for the whole test. After one join the thread is
    // no longer joinable, so a second call, from the destructor after aboutToQuit, has nothing to
    // wait for.
    stop_->store(true);
    if (worker_.joinable()) worker_.join();
}

void HEVCCheckModel::run() {
    if (running_) return;
    // Assigning a new thread to worker_ while it is still joinable would call std::terminate.
    if (worker_.joinable()) worker_.join();  // the last run has finished; its thread is done
    running_ = true;
    emit runningChanged();
    setResult(QStringLiteral("Starting…"));
    QPointer<HEVCCheckModel> self(this);
    // The thread gets its own share of the flag and its own copy of the test, so it reads neither
    // through the model.
    const auto stop = stop_;
    worker_ = std::thread([self, stop, test = test_] {
        // Posts to the model by its pointer: once the model is gone, nothing is delivered.
        const auto post = [self](std::function<void(HEVCCheckModel&)> step) {
            if (self.isNull()) return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, step = std::move(step)] {
                    if (self) step(*self);
                },
                Qt::QueuedConnection);
        };
        const std::string report = test(
            [&post](const std::string& text) {
                post([text = QString::fromStdString(text)](HEVCCheckModel& model) { model.setResult(text); });
            },
            [stop] { return stop->load(); });
        post([text = QString::fromStdString(report)](HEVCCheckModel& model) { model.finish(text); });
    });
}

void HEVCCheckModel::setResult(const QString& text) {
    if (text == result_) return;
    result_ = text;
    emit resultChanged();
}

void HEVCCheckModel::finish(const QString& report) {
    // The report is in place before running_ clears, so a listener to runningChanged already reads
    // the final text.
    setResult(report);
    running_ = false;
    emit runningChanged();
}

}  // namespace morvane::app
