#include "viewer/display/qt_main_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace morvane::viewer::display {

namespace {

using platform::dispatch::MainThreadPoster;
using platform::dispatch::PostedMainQueue;

// Posts to the GUI thread through a receiver object that lives there. The receiver goes away with
// QCoreApplication; a post after that, or racing with it, is dropped.
class QtMainThreadPoster final : public MainThreadPoster {
  public:
    QtMainThreadPoster() : receiver_(new QObject) {}
    ~QtMainThreadPoster() override { stop(); }

    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        if (!receiver_) return;
        QMetaObject::invokeMethod(receiver_, std::move(work), Qt::QueuedConnection);
    }

    bool isMainThread() const override {
        QCoreApplication* application = QCoreApplication::instance();
        return application != nullptr && QThread::currentThread() == application->thread();
    }

    // Drops the receiver and with it every invocation still pending. Off the GUI thread (a last
    // reference dropped elsewhere) the receiver is deleted on its own thread.
    void stop() {
        QObject* receiver = nullptr;
        {
            std::lock_guard lock(mutex_);
            receiver = std::exchange(receiver_, nullptr);
        }
        if (receiver == nullptr) return;
        if (isMainThread())
            delete receiver;
        else
            receiver->deleteLater();
    }

  private:
    std::mutex mutex_;
    QObject* receiver_;
};

struct Registered {
    std::weak_ptr<PostedMainQueue> queue;
    std::shared_ptr<QtMainThreadPoster> poster;
};

std::mutex registryMutex;
std::vector<Registered> registry;
bool postRoutineInstalled = false;

}  // namespace

void QtMainQueue::shutDownAll() {
    std::vector<Registered> queues;
    {
        std::lock_guard lock(registryMutex);
        queues = std::exchange(registry, {});
        postRoutineInstalled = false;
    }
    for (auto& entry : queues) {
        if (auto queue = entry.queue.lock()) queue->shutdown();
        entry.poster->stop();
    }
}

std::shared_ptr<PostedMainQueue> QtMainQueue::create(std::string label) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread())
        throw std::logic_error("The main queue is made on the GUI thread of a running application.");
    auto poster = std::make_shared<QtMainThreadPoster>();
    auto queue = PostedMainQueue::create(poster, std::move(label));
    std::lock_guard lock(registryMutex);
    std::erase_if(registry, [](const Registered& entry) { return entry.queue.expired(); });
    registry.push_back({queue, poster});
    if (!postRoutineInstalled) {
        qAddPostRoutine(QtMainQueue::shutDownAll);
        postRoutineInstalled = true;
    }
    return queue;
}

}  // namespace morvane::viewer::display
