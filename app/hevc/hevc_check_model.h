#pragma once

#include "app/hevc/hevc_check.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace morvane::app {

// Runs the HEVC test on a thread of its own and publishes its progress and report. Main thread
// only. A second run() while one is under way does nothing. When the application quits, or the
// model goes away, the test stops at its next frame and the thread is joined.
class HEVCCheckModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString result READ result NOTIFY resultChanged)

  public:
    // The test itself: given the progress callback and the stop question, returns the report.
    using Test = std::function<std::string(const HEVCCheck::Progress&, const HEVCCheck::Stop&)>;

    explicit HEVCCheckModel(QObject* parent = nullptr);
    HEVCCheckModel(Test test, QObject* parent = nullptr);
    ~HEVCCheckModel() override;

    bool running() const { return running_; }
    QString result() const { return result_; }

    Q_INVOKABLE void run();

  signals:
    void runningChanged();
    void resultChanged();

  private:
    void setResult(const QString& text);
    void finish(const QString& report);
    void stopAndJoin();

    Test test_;
    bool running_ = false;
    QString result_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::thread worker_;
};

}  // namespace morvane::app
