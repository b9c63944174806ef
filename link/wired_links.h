#pragma once

#include "link/cable_address.h"
#include "link/link_monitor_state.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer.h"
#include "platform/net/link_change_watcher.h"
#include "platform/net/wake_detector.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvane::link {

// The link monitor: watches the machine's network configuration and publishes, on the main queue,
// the selectable cable addresses and a short diagnostic text. Monitoring starts when it is made
// and ends when it is released.
//
// All monitoring runs on its own queue "morvane.interface-discovery": a poll every 0.25 s for 8 s
// after a start, a change, a refresh or a wake of the machine, and every 2 s otherwise; network
// changes arrive as rtnetlink notifications, and a wake shows as a jump of the time the machine
// spent suspended. The monitor examines the interfaces of the network namespace its queue's thread
// was started in, which is the one of the thread that makes it.
class WiredLinks : public std::enable_shared_from_this<WiredLinks> {
  public:
    using ChoicesHandler = std::function<void(const std::vector<WiredAddress>&)>;
    using DiagnosticHandler = std::function<void(const std::string&)>;

    static constexpr const char* queueLabel = "morvane.interface-discovery";

    static std::shared_ptr<WiredLinks> create(std::shared_ptr<platform::dispatch::Queue> mainQueue);
    ~WiredLinks();
    WiredLinks(const WiredLinks&) = delete;
    WiredLinks& operator=(const WiredLinks&) = delete;

    // On the main queue: the current values. They change only on the main queue, and only when
    // they really change.
    const std::vector<WiredAddress>& choices() const;
    const std::string& diagnostic() const;

    // On the main queue: called there after each change of the value. A handler may release the
    // monitor.
    void setChoicesHandler(ChoicesHandler handler);
    void setDiagnosticHandler(DiagnosticHandler handler);

    // From any thread: examines the interfaces again at once, with a new Wi-Fi classification.
    void refresh();

  private:
    explicit WiredLinks(std::shared_ptr<platform::dispatch::Queue> mainQueue);
    void start();
    void tick();
    void forcedUpdate();
    void update();
    void publish(std::vector<WiredAddress> choices, std::string diagnostic);

    // Declared first, so it goes last: releasing it waits for the work already posted to it.
    std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    std::shared_ptr<platform::dispatch::Queue> mainQueue_;

    // On queue_.
    LinkMonitorState state_;
    platform::net::WakeDetector wake_;
    std::shared_ptr<platform::dispatch::Timer> timer_;
    std::shared_ptr<platform::net::LinkChangeWatcher> watcher_;

    // On the main queue.
    std::vector<WiredAddress> choices_;
    std::string diagnostic_ = LinkMonitorState::initialDiagnostic;
    ChoicesHandler choicesHandler_;
    DiagnosticHandler diagnosticHandler_;
};

}  // namespace morvane::link
