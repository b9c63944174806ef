#pragma once

#include "link/cable_address.h"
#include "link/discovered_viewer.h"
#include "link/discovery_endpoint.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::link {

// The sending side of discovery: one client-mode discovery socket per cable link, a query with a
// fresh random nonce on every link at a steady pace, and every answer that matches the nonce and
// the link reported as a DiscoveredViewer. The pace: every 0.25 s for 8 s after the start and after
// every change of the set of links, then every 2 s. At the first tick 2 s or more after the last
// renewal, every socket is made anew and a new nonce drawn, so answers to older queries no longer
// count. Everything runs on the browser's serial queue, where update() and stop() must be called.
class CableDiscoveryBrowser : public std::enable_shared_from_this<CableDiscoveryBrowser> {
  public:
    using SocketFactory = std::function<std::shared_ptr<DiscoveryEndpoint>(const WiredAddress& link)>;

    static constexpr std::size_t maximumLinks = 16;
    static constexpr double fastInterval = 0.25;
    static constexpr double slowInterval = 2.0;
    static constexpr std::uint64_t fastWindowNanoseconds = 8'000'000'000;
    static constexpr std::uint64_t renewalNanoseconds = 2'000'000'000;

    // With the monotonic uptime and client-mode discovery sockets on the queue.
    static std::shared_ptr<CableDiscoveryBrowser> create(std::shared_ptr<platform::dispatch::Queue> queue);
    // With a clock and a socket factory of the caller's (tests put fakes in place).
    static std::shared_ptr<CableDiscoveryBrowser> create(std::shared_ptr<platform::dispatch::Queue> queue,
                                                         platform::dispatch::UptimeClock now,
                                                         SocketFactory makeSocket);
    ~CableDiscoveryBrowser();

    // Starts, follows a change of the links, or stops when no link-local link remains. Only the
    // first 16 link-local links are probed.
    void update(const std::vector<WiredAddress>& links);
    // Stops probing and closes every socket; update() starts again.
    void stop();

    // Set by the owner; called on the queue.
    std::function<void(const DiscoveredViewer&)> onFound;
    std::function<void(const std::string&)> onError;

  private:
    CableDiscoveryBrowser(std::shared_ptr<platform::dispatch::Queue> queue,
                          platform::dispatch::UptimeClock now, SocketFactory makeSocket);
    void setProbeInterval(double seconds);
    void tick();
    void reconcileSockets();
    void probe(const std::shared_ptr<DiscoveryEndpoint>& socket, const WiredAddress& link);
    void install(const std::shared_ptr<DiscoveryEndpoint>& socket, const WiredAddress& link);
    bool isCurrent(const std::shared_ptr<DiscoveryEndpoint>& socket, const WiredAddress& link) const;
    void reportError(const std::string& text);

    std::shared_ptr<platform::dispatch::Queue> queue_;
    std::map<std::string, std::shared_ptr<DiscoveryEndpoint>> sockets_;
    std::vector<WiredAddress> links_;
    std::shared_ptr<platform::dispatch::Timer> timer_;
    std::vector<std::uint8_t> nonce_;
    std::uint64_t refreshedAt_ = 0;
    std::uint64_t fastUntil_ = 0;
    std::optional<double> probeInterval_;
    platform::dispatch::UptimeClock now_;
    SocketFactory makeSocket_;
};

}  // namespace morvane::link
