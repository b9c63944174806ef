/*
 * Turns one reading of the interfaces into selectable addresses, a polling rate and a diagnostic
 * text. Each update() scans the addresses, renews the cached Wi-Fi classification when needed,
 * filters the candidates and then compares their ids with the previous ones to choose the rate.
 * The object keeps state between calls and takes no lock, so calls must not overlap.
 */
#include "link/link_monitor_state.h"

#include "link/product_identity.h"

namespace morvane::link {

namespace {

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

bool LinkMonitorState::hasCableName(std::string_view interface) {
    return interface.starts_with("en") || interface.starts_with("bridge");
}

void LinkMonitorState::force(std::uint64_t now) {
    classificationStale_ = true;
    fastUntil_ = now + fastWindow;
}

void LinkMonitorState::classify(std::uint64_t now,
                                const std::optional<platform::net::InterfaceList>& interfaces,
                                const WirelessTest& isWireless, std::set<std::string> current) {
    // Without a list this set stays empty and `current` is empty as well, so the next list that
    // brings a cable name differs from it and triggers a new classification.
    std::set<std::string> wifi;
    if (interfaces) {
        for (const auto& link : interfaces->links) {
            if (!link.name.empty() && isWireless && isWireless(link.name)) wifi.insert(link.name);
        }
    }
    wifiInterfaces_ = std::move(wifi);
    classifiedInterfaces_ = std::move(current);
    classificationStale_ = false;
    classifiedAt_ = now;
}

LinkMonitorUpdate LinkMonitorState::update(std::uint64_t now,
                                           const std::optional<platform::net::InterfaceList>& interfaces,
                                           const WirelessTest& isWireless, bool notificationsActive) {
    std::vector<LocalAddress> addresses;
    if (interfaces) addresses = LocalAddress::scan(*interfaces);

    std::set<std::string> current;
    for (const auto& value : addresses) {
        if (hasCableName(value.interface)) current.insert(value.interface);
    }

    // With unchanged names, a classification made at 5 s is renewed at 35 s. `current` is passed
    // as a copy because the loop below still needs it.
    if (classificationStale_ || current != classifiedInterfaces_ ||
        now - classifiedAt_ >= classificationLifetime) {
        classify(now, interfaces, isWireless, current);
    }

    // The link state comes with the interface list itself, so it is known whenever the list is.
    std::set<std::string> inactive;
    if (interfaces) {
        for (const auto& name : current) {
            if (wifiInterfaces_.contains(name)) continue;
            const auto* link = interfaces->link(std::string_view(name));
            if (link != nullptr && !link->isActive()) inactive.insert(name);
        }
    }

    LinkMonitorUpdate result;
    for (const auto& value : addresses) {
        if (wifiInterfaces_.contains(value.interface) || inactive.contains(value.interface) ||
            !hasCableName(value.interface)) {
            continue;
        }
        // `interfaces` has a value here: without one, `addresses` is empty and the loop does not
        // run.
        const auto* link = interfaces->link(std::string_view(value.interface));
        if (link == nullptr || link->index == 0) continue;
        result.choices.emplace_back(value.interface, value.address, link->index);
    }

    std::set<std::string> ids;
    for (const auto& choice : result.choices)
        ids.insert(choice.id());
    // Sets are compared, so a new order alone does not reopen the fast window.
    if (ids != lastIDs_) {
        fastUntil_ = now + fastWindow;
        lastIDs_ = std::move(ids);
    }

    bool fast = now < fastUntil_;
    auto interval = fast ? fastInterval : slowInterval;
    // pollInterval_ starts at the fast value, so an update in the opening window reports no change
    // and the caller must take its first period from pollInterval(). After a change at 10 s the
    // rate stays at 250 ms until 18 s; the first update from then on reports 2 s.
    if (interval != pollInterval_) {
        pollInterval_ = interval;
        result.newInterval = interval;
        result.leeway = fast ? fastLeeway : slowLeeway;
    }

    std::string labels;
    for (const auto& value : addresses) {
        if (!labels.empty()) labels += ", ";
        labels += value.label();
    }
    result.diagnostic = "Morvane " + ProductIdentity::version() +
                        "\nLocal link addresses: " + (labels.empty() ? "none" : labels) +
                        "\nWi-Fi excluded: " + joined(wifiInterfaces_) +
                        "\nInactive links excluded: " + joined(inactive) +
                        "\nSelectable cable addresses: " + std::to_string(result.choices.size()) +
                        "\nDiscovery: IPv6 + IPv4; network notifications " +
                        (notificationsActive ? "active" : "unavailable (polling)");
    return result;
}

}  // namespace morvane::link
