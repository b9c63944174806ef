/*
 * Polls the network interfaces on a private serial queue and delivers changed results on the main
 * queue. Timer ticks, network notifications and refresh() all end in update(), which reads the
 * interfaces, lets LinkMonitorState turn them into choices, a diagnostic and perhaps a new poll
 * interval, and passes the first two to publish(). The monitoring fields belong to the private
 * queue, the published values and handlers to the main queue, so the queues take the place of a
 * lock.
 */
#include "link/wired_links.h"

#include "link/bind_weak.h"
#include "platform/dispatch/clock.h"
#include "platform/net/wireless_interface.h"

#include <system_error>

namespace morvane::link {

namespace {

// Compares position by position, so the same addresses in another order count as a change, while a
// difference outside id() does not.
bool sameIDs(const std::vector<WiredAddress>& a, const std::vector<WiredAddress>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id() != b[i].id()) return false;
    }
    return true;
}

bool isWireless(std::string_view interface) {
    return platform::net::isWirelessInterface(interface);
}

}  // namespace

std::shared_ptr<WiredLinks> WiredLinks::create(std::shared_ptr<platform::dispatch::Queue> mainQueue) {
    auto links = std::shared_ptr<WiredLinks>(new WiredLinks(std::move(mainQueue)));
    // Posted from here and not from the constructor, where weak_from_this() would still be empty
    // because no shared_ptr owns the object yet.
    links->queue_->async(bindWeak(links->weak_from_this(), &WiredLinks::start));
    return links;
}

WiredLinks::WiredLinks(std::shared_ptr<platform::dispatch::Queue> mainQueue)
    : queue_(platform::dispatch::SerialQueue::create(queueLabel,
                                                     platform::dispatch::QualityOfService::userInitiated)),
      mainQueue_(std::move(mainQueue)),
      state_(platform::dispatch::uptimeNanoseconds()) {}

// Released, the watcher closes its socket and the timer stops, both on the queue; their handlers
// hold this monitor only weakly, and work already posted to the main queue finds it gone.
WiredLinks::~WiredLinks() = default;

void WiredLinks::start() {
    queue_->assertCurrent();
    try {
        watcher_ = platform::net::LinkChangeWatcher::create(
            queue_, bindWeak(weak_from_this(), &WiredLinks::forcedUpdate));
    } catch (const std::system_error&) {
        // Without notifications the poll timer alone keeps the list current.
        watcher_ = nullptr;
    }
    timer_ = platform::dispatch::Timer::create(queue_, bindWeak(weak_from_this(), &WiredLinks::tick));
    timer_->schedule(std::chrono::nanoseconds(0), state_.pollInterval(), LinkMonitorState::fastLeeway);
}

void WiredLinks::tick() {
    if (wake_.woke()) {
        forcedUpdate();
    } else {
        update();
    }
}

void WiredLinks::refresh() {
    queue_->async(bindWeak(weak_from_this(), &WiredLinks::forcedUpdate));
}

void WiredLinks::forcedUpdate() {
    queue_->assertCurrent();
    // The state must learn of the force before update() runs, or this pass would be examined like
    // an ordinary poll.
    state_.force(platform::dispatch::uptimeNanoseconds());
    update();
}

void WiredLinks::update() {
    queue_->assertCurrent();
    std::uint64_t now = platform::dispatch::uptimeNanoseconds();
    std::optional<platform::net::InterfaceList> interfaces;
    try {
        interfaces = platform::net::InterfaceList::read();
    } catch (const std::system_error&) {
        // An unreadable list leaves no candidates; the diagnostic then says "none".
    }
    LinkMonitorUpdate result = state_.update(now, interfaces, isWireless, watcher_ != nullptr);
    if (result.newInterval && timer_)
        timer_->schedule(*result.newInterval, *result.newInterval, result.leeway);
    publish(std::move(result.choices), std::move(result.diagnostic));
}

void WiredLinks::publish(std::vector<WiredAddress> choices, std::string diagnostic) {
    // The lambda owns its copies of both values, so the references given to the handlers stay
    // valid even after the monitor is gone.
    mainQueue_->async(
        [weak = weak_from_this(), choices = std::move(choices), diagnostic = std::move(diagnostic)] {
            // The monitor is locked only while its fields change; a handler that releases it must
            // find it gone afterwards.
            ChoicesHandler choicesHandler;
            {
                auto self = weak.lock();
                if (!self) return;
                if (!sameIDs(self->choices_, choices)) {
                    self->choices_ = choices;
                    // Copied out rather than called in place, so a handler that replaces itself
                    // does not destroy the function being run.
                    choicesHandler = self->choicesHandler_;
                }
            }
            if (choicesHandler) choicesHandler(choices);
            DiagnosticHandler diagnosticHandler;
            {
                // Locked afresh because the choices handler may have released the monitor; the
                // diagnostic is then dropped.
                auto self = weak.lock();
                if (!self) return;
                if (self->diagnostic_ != diagnostic) {
                    self->diagnostic_ = diagnostic;
                    diagnosticHandler = self->diagnosticHandler_;
                }
            }
            if (diagnosticHandler) diagnosticHandler(diagnostic);
        });
}

const std::vector<WiredAddress>& WiredLinks::choices() const {
    return choices_;
}

const std::string& WiredLinks::diagnostic() const {
    return diagnostic_;
}

// Only stores the handler; a value published earlier is not replayed, so a new listener reads
// choices() itself.
void WiredLinks::setChoicesHandler(ChoicesHandler handler) {
    choicesHandler_ = std::move(handler);
}

void WiredLinks::setDiagnosticHandler(DiagnosticHandler handler) {
    diagnosticHandler_ = std::move(handler);
}

}  // namespace morvane::link
