#pragma once

#include "platform/net/interface_list.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvane::platform::net {

// What one datagram of rtnetlink messages carried.
struct NetlinkBatch {
    std::vector<InterfaceLink> links;         // from RTM_NEWLINK
    std::vector<InterfaceAddress> addresses;  // from RTM_NEWADDR (IPv4 and IPv6 only)
    bool changed = false;                     // a link or address was added, changed or removed
    bool done = false;                        // the end of a dump (NLMSG_DONE)
    bool interrupted = false;                 // the dump was interrupted by a change and may be inconsistent
    int error = 0;                            // the error number of an error reply (positive), or 0
    bool malformed = false;                   // a message or attribute did not fit; such a record is left out
};

// Reads the rtnetlink messages of one datagram. With a sequence, messages of other sequences are
// ignored. Pure: works on any bytes, trusts no length in them and never reads past the span.
NetlinkBatch parseNetlink(std::span<const std::uint8_t> bytes,
                          std::optional<std::uint32_t> sequence = std::nullopt);

}  // namespace morvane::platform::net
