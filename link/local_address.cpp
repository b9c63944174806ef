/*
 * Finds the addresses that may belong to a direct cable. scan() turns raw interface entries into
 * name and address pairs, cableCandidates() drops interfaces with a routable address and sorts the
 * rest, and scan() finally removes the addresses that cannot be bound yet.
 */
#include "link/local_address.h"

#include "link/cable_address.h"

#include <sys/socket.h>

#include <algorithm>
#include <set>
#include <system_error>

namespace morvane::link {

namespace {

bool isRoutable(const std::string& address) {
    // Anything else counts as routable, including a private address such as 192.168.1.5.
    return !CableAddress::isLinkLocal(address) && address != "0.0.0.0" && address != "::";
}

std::string rank(const LocalAddress& value) {
    std::string text = CableAddress::isIPv6(value.address) ? "0" : "1";
    text += value.interface.starts_with("bridge") ? "0" : "1";
    return text + value.interface + "/" + value.address;
}

}  // namespace

std::vector<LocalAddress> LocalAddress::list() {
    try {
        return scan(platform::net::InterfaceList::read());
    } catch (const std::system_error&) {
        return {};
    }
}

std::vector<LocalAddress> LocalAddress::scan(const platform::net::InterfaceList& interfaces) {
    std::vector<LocalAddress> all;
    std::set<std::string> unsettled;
    for (const auto& entry : interfaces.addresses) {
        if (entry.family != AF_INET && entry.family != AF_INET6) continue;
        const auto* link = interfaces.link(entry.index);
        if (link == nullptr || !link->isUpAndRunning()) continue;
        std::string text = entry.text();
        if (text.empty()) continue;
        // Cuts a scope suffix, so "fe80::1%en5" becomes "fe80::1"; with no "%", find() gives npos
        // and the text stays whole.
        text = text.substr(0, text.find('%'));
        LocalAddress value(link->name, std::move(text));
        if (entry.isTentativeOrFailed()) unsettled.insert(value.id());
        all.push_back(std::move(value));
    }
    auto candidates = cableCandidates(all);
    std::erase_if(candidates, [&](const LocalAddress& value) { return unsettled.contains(value.id()); });
    return candidates;
}

std::vector<LocalAddress> LocalAddress::cableCandidates(const std::vector<LocalAddress>& addresses) {
    std::set<std::string> routableInterfaces;
    // Needs its own pass, since a routable address may come after the link-local one of the same
    // interface.
    for (const auto& value : addresses) {
        if (isRoutable(value.address)) routableInterfaces.insert(value.interface);
    }
    std::vector<std::pair<std::string, LocalAddress>> kept;
    for (const auto& value : addresses) {
        if (CableAddress::isLinkLocal(value.address) && !routableInterfaces.contains(value.interface)) {
            kept.emplace_back(rank(value), value);
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LocalAddress> result;
    result.reserve(kept.size());
    for (auto& entry : kept)
        result.push_back(std::move(entry.second));
    return result;
}

}  // namespace morvane::link
