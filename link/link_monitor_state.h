#pragma once

#include "link/cable_address.h"
#include "link/local_address.h"
#include "platform/net/interface_list.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::link {

// What one examination of the interfaces found.
struct LinkMonitorUpdate {
    std::vector<WiredAddress> choices;  // the selectable cable addresses, in candidate order
    std::string diagnostic;             // six lines
    // Set when the poll timer must be rescheduled: its new period, and the leeway it allows.
    std::optional<std::chrono::nanoseconds> newInterval;
    std::chrono::nanoseconds leeway{0};
};

// The link monitor's decisions without its threads: which interfaces are Wi-Fi, which cable
// addresses are selectable, how often to poll and what the diagnostic says. Times are uptime
// nanoseconds; everything is given to it, so it runs on fixed interface records in tests.
class LinkMonitorState {
  public:
    using WirelessTest = std::function<bool(std::string_view interface)>;

    static constexpr std::uint64_t fastWindow = 8'000'000'000;
    static constexpr std::uint64_t classificationLifetime = 30'000'000'000;
    static constexpr std::chrono::nanoseconds fastInterval = std::chrono::milliseconds(250);
    static constexpr std::chrono::nanoseconds slowInterval = std::chrono::seconds(2);
    static constexpr std::chrono::nanoseconds fastLeeway = std::chrono::milliseconds(25);
    static constexpr std::chrono::nanoseconds slowLeeway = std::chrono::milliseconds(100);
    static constexpr const char* initialDiagnostic = "Checking cable interfaces\u2026";

    // Monitoring begins in the fast window.
    explicit LinkMonitorState(std::uint64_t start) : fastUntil_(start + fastWindow) {}

    // A network change, a refresh or a wake: classify again and open the fast window.
    void force(std::uint64_t now);

    // One examination. `interfaces` is none when the interface list could not be read; `isWireless`
    // is asked only when the Wi-Fi classification is renewed; `notificationsActive` tells whether
    // network-change notifications arrive or the monitor relies on polling.
    LinkMonitorUpdate update(std::uint64_t now, const std::optional<platform::net::InterfaceList>& interfaces,
                             const WirelessTest& isWireless, bool notificationsActive);

    std::chrono::nanoseconds pollInterval() const { return pollInterval_; }
    std::uint64_t fastUntil() const { return fastUntil_; }
    const std::set<std::string>& wifiInterfaces() const { return wifiInterfaces_; }
    std::uint64_t classifiedAt() const { return classifiedAt_; }

    // Names of interfaces that may carry a cable: "en…" or "bridge…".
    static bool hasCableName(std::string_view interface);

  private:
    void classify(std::uint64_t now, const std::optional<platform::net::InterfaceList>& interfaces,
                  const WirelessTest& isWireless, std::set<std::string> current);

    std::uint64_t fastUntil_;
    std::chrono::nanoseconds pollInterval_ = fastInterval;
    std::set<std::string> lastIDs_;
    std::set<std::string> classifiedInterfaces_;
    std::set<std::string> wifiInterfaces_;
    bool classificationStale_ = true;
    std::uint64_t classifiedAt_ = 0;
};

}  // namespace morvane::link
