#pragma once

#include "link/cable_address.h"

#include <string>

namespace morvane::link {

// A Viewer that answered a discovery query: its numeric link-local address (the source of its
// answer) and the sending side's own link on which the answer arrived.
struct DiscoveredViewer {
    std::string address;
    WiredAddress link;

    friend bool operator==(const DiscoveredViewer&, const DiscoveredViewer&) = default;
};

}  // namespace morvane::link
