#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::platform::net {

// RFC 2863 operational state as the kernel reports it for a link.
enum class OperState : std::uint8_t {
    unknown = 0,
    notPresent = 1,
    down = 2,
    lowerLayerDown = 3,
    testing = 4,
    dormant = 5,
    up = 6,
};

// One network interface as the kernel lists it.
struct InterfaceLink {
    std::uint32_t index = 0;
    std::string name;
    std::uint32_t flags = 0;  // IFF_*
    std::optional<OperState> operState;
    std::optional<bool> carrier;

    // Administratively up and running (IFF_UP and IFF_RUNNING).
    bool isUpAndRunning() const;
    // The link can carry traffic: no lost carrier, and an operational state that is up, unknown or
    // not reported. A link that is down, waiting, under test or going away is not active.
    bool isActive() const;
};

// One address of an interface as the kernel lists it.
struct InterfaceAddress {
    std::uint32_t index = 0;  // the interface's index
    int family = 0;           // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};
    std::uint32_t flags = 0;  // IFA_F_*

    // Still in duplicate address detection (and not optimistic), or failed it: the address cannot be
    // bound yet or ever.
    bool isTentativeOrFailed() const;
    // The numeric text, without a scope suffix.
    std::string text() const;
};

// The machine's interfaces and addresses, each in the order the kernel listed them.
struct InterfaceList {
    std::vector<InterfaceLink> links;
    std::vector<InterfaceAddress> addresses;

    const InterfaceLink* link(std::uint32_t index) const;
    const InterfaceLink* link(std::string_view name) const;

    // Lists the interfaces of the calling thread's network namespace over rtnetlink. Throws
    // std::system_error when the kernel cannot be asked or does not answer in time.
    static InterfaceList read();
};

}  // namespace morvane::platform::net
