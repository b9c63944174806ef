#pragma once

#include "platform/net/interface_list.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace morvane::link {

// One address found on a local interface: the interface's name and the numeric address without a
// scope suffix.
struct LocalAddress {
    std::string interface;
    std::string address;

    LocalAddress(std::string interface, std::string address)
        : interface(std::move(interface)), address(std::move(address)) {}

    // interface/address
    std::string id() const { return interface + "/" + address; }
    // interface — address
    std::string label() const { return interface + " \u2014 " + address; }

    friend bool operator==(const LocalAddress&, const LocalAddress&) = default;

    // The cable candidates of this machine right now; empty when the interface list cannot be read.
    static std::vector<LocalAddress> list();

    // The cable candidates of an interface list: every IPv4 or IPv6 address of an interface that is
    // up and running goes to cableCandidates, and addresses still in duplicate address detection or
    // failed by it are then left out (they cannot be bound yet). Their presence still marks an
    // interface as routable, so an interface whose routable address is still being checked never
    // passes for a cable in the meantime.
    static std::vector<LocalAddress> scan(const platform::net::InterfaceList& interfaces);

    // The link-local addresses of interfaces that carry no routable address, IPv6 first, then
    // interfaces named "bridge…" first, then by interface name and address as plain text.
    static std::vector<LocalAddress> cableCandidates(const std::vector<LocalAddress>& addresses);
};

}  // namespace morvane::link

template <>
struct std::hash<morvane::link::LocalAddress> {
    std::size_t operator()(const morvane::link::LocalAddress& value) const noexcept {
        std::size_t first = std::hash<std::string>{}(value.interface);
        return first ^ (std::hash<std::string>{}(value.address) + 0x9e3779b97f4a7c15ull + (first << 6) +
                        (first >> 2));
    }
};
