/*
 * Merges two wake sources, X screen-saver events and logind's resume signal, into one handler.
 * start() sets up each source independently, so either may be missing. Both end in woke(), which
 * checks started_ before calling out. stop() takes both down and lets start() run again.
 */
#include "platform/power/screen_wake_watcher.h"

#include "platform/dispatch/read_source.h"
#include "platform/power/sleep_signal_receiver.h"
#include "platform/power/x11_saver_events.h"

namespace morvane::platform::power {

std::shared_ptr<ScreenWakeWatcher> ScreenWakeWatcher::create(std::shared_ptr<dispatch::Queue> mainQueue,
                                                             std::string xDisplay,
                                                             QDBusConnection systemBus) {
    return std::shared_ptr<ScreenWakeWatcher>(
        new ScreenWakeWatcher(std::move(mainQueue), std::move(xDisplay), std::move(systemBus)));
}

ScreenWakeWatcher::ScreenWakeWatcher(std::shared_ptr<dispatch::Queue> mainQueue, std::string xDisplay,
                                     QDBusConnection systemBus)
    : main_(std::move(mainQueue)), xDisplay_(std::move(xDisplay)), systemBus_(std::move(systemBus)) {}

ScreenWakeWatcher::~ScreenWakeWatcher() {
    stop();
}

void ScreenWakeWatcher::setHandler(std::function<void()> handler) {
    handler_ = std::move(handler);
}

void ScreenWakeWatcher::start() {
    if (started_) return;
    started_ = true;
    // Needs a shared_ptr owner, which create() provides; the callbacks hold the watcher weakly so
    // that they do not keep it alive.
    std::weak_ptr<ScreenWakeWatcher> weak = weak_from_this();

    if (std::shared_ptr<X11SaverEvents> events = X11SaverEvents::open(xDisplay_)) {
        source_ = dispatch::ReadSource::create(events->fd(), main_);
        source_->setEventHandler([weak, events] {
            // Read even when nobody listens any more, so the descriptor does not stay readable.
            bool woke = events->readWoke();
            if (auto self = weak.lock(); self && woke) self->woke();
        });
        // The connection (and its descriptor) closes once the source is done with it.
        source_->setCancelHandler([events]() mutable { events.reset(); });
        source_->resume();
    }

    // Posted rather than called directly, because the handler may call stop(), which destroys the
    // receiver whose slot would still be on the stack.
    receiver_ = std::make_unique<SleepSignalReceiver>([weak, main = main_] {
        main->async([weak] {
            if (auto self = weak.lock()) self->woke();
        });
    });
    // A receiver that could not be connected is dropped, so watchesLogind() is true only after a
    // successful subscription.
    if (!systemBus_.isConnected() || !systemBus_.connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                                         "org.freedesktop.login1.Manager", "PrepareForSleep",
                                                         receiver_.get(), SLOT(prepareForSleep(bool))))
        receiver_.reset();
}

void ScreenWakeWatcher::stop() {
    if (source_) source_->cancel();
    source_.reset();
    if (receiver_ && systemBus_.isConnected())
        systemBus_.disconnect("org.freedesktop.login1", "/org/freedesktop/login1",
                              "org.freedesktop.login1.Manager", "PrepareForSleep", receiver_.get(),
                              SLOT(prepareForSleep(bool)));
    receiver_.reset();
    started_ = false;
}

void ScreenWakeWatcher::woke() {
    // A wake posted before stop() may arrive after it; it is dropped here unless start() has run
    // again.
    if (!started_) return;
    // A copy: the handler may stop or release the watcher.
    auto handler = handler_;
    if (handler) handler();
}

}  // namespace morvane::platform::power
