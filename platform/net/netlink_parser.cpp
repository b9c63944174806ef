/*
 * Turns one datagram of rtnetlink messages into link and address records plus flags that describe
 * the batch. parseNetlink cuts the datagram into messages by their own length fields, and
 * parseLink and parseAddress read the fixed part of a message before forEachAttribute walks the
 * attributes behind it. Each length is compared with the bytes left before it is used to cut a
 * span. A broken message header ends the walk, because the start of the next message is then
 * unknown, while a broken record is left out and the walk goes on.
 */
#include "platform/net/netlink_parser.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace morvane::platform::net {

namespace {

// Rounds up to the next multiple of 4, where netlink places the next header: 9 becomes 12, and 12
// stays 12.
constexpr std::size_t align4(std::size_t length) {
    return (length + 3) & ~std::size_t{3};
}

// Reads a plain record from possibly unaligned bytes.
template <typename T>
T load(std::span<const std::uint8_t> bytes) {
    // The caller must have checked that the span holds at least sizeof(T) bytes; no check is made
    // here.
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// The payload is a view into the datagram's buffer, so it must not outlive that buffer.
struct Attribute {
    std::uint16_t type;
    std::span<const std::uint8_t> payload;
};

// Walks the attributes of a message; false when one runs past the bytes.
template <typename Visit>
bool forEachAttribute(std::span<const std::uint8_t> bytes, Visit visit) {
    while (bytes.size() >= sizeof(rtattr)) {
        auto header = load<rtattr>(bytes);
        // A length below the header size would make the payload size wrap around, and a length of
        // 0 would never advance the loop.
        if (header.rta_len < sizeof(rtattr) || header.rta_len > bytes.size()) return false;
        // The mask removes the nested and byte-order flag bits, which share the field with the
        // type.
        visit(Attribute{static_cast<std::uint16_t>(header.rta_type & NLA_TYPE_MASK),
                        bytes.subspan(sizeof(rtattr), header.rta_len - sizeof(rtattr))});
        // The last attribute may lack its padding: with rta_len 9 and 9 bytes left, the step is
        // 12, which ends the walk as a success instead of cutting past the end.
        std::size_t step = align4(header.rta_len);
        if (step >= bytes.size()) return true;
        bytes = bytes.subspan(step);
    }
    // Fewer bytes than an attribute header are padding.
    return true;
}

std::optional<InterfaceLink> parseLink(std::span<const std::uint8_t> payload) {
    if (payload.size() < sizeof(ifinfomsg)) return std::nullopt;
    auto info = load<ifinfomsg>(payload);
    if (info.ifi_index <= 0) return std::nullopt;
    InterfaceLink link;
    link.index = static_cast<std::uint32_t>(info.ifi_index);
    link.flags = info.ifi_flags;
    // The visitor cannot stop the walk, so a value that is too short is noted here and rejects the
    // link afterwards.
    bool sized = true;
    bool fits =
        forEachAttribute(payload.subspan(NLMSG_ALIGN(sizeof(ifinfomsg))), [&](const Attribute& attribute) {
            switch (attribute.type) {
                case IFLA_IFNAME: {
                    const auto* text = reinterpret_cast<const char*>(attribute.payload.data());
                    // The name ends at its first zero byte or at the end of the payload, so a
                    // missing terminator does not lead to reading further.
                    link.name.assign(text, strnlen(text, attribute.payload.size()));
                    break;
                }
                case IFLA_OPERSTATE:
                    if (attribute.payload.size() < 1)
                        sized = false;
                    else
                        link.operState = static_cast<OperState>(attribute.payload[0]);
                    break;
                case IFLA_CARRIER:
                    if (attribute.payload.size() < 1)
                        sized = false;
                    else
                        link.carrier = attribute.payload[0] != 0;
                    break;
            }
        });
    if (!fits || !sized || link.name.empty()) return std::nullopt;
    return link;
}

// An empty result has two meanings: an unwanted address family leaves malformed untouched, while a
// record that does not fit sets it. The flag is never cleared here, so earlier findings in the
// batch stay.
std::optional<InterfaceAddress> parseAddress(std::span<const std::uint8_t> payload, bool& malformed) {
    if (payload.size() < sizeof(ifaddrmsg)) {
        malformed = true;
        return std::nullopt;
    }
    auto info = load<ifaddrmsg>(payload);
    std::size_t length;
    if (info.ifa_family == AF_INET)
        length = 4;
    else if (info.ifa_family == AF_INET6)
        length = 16;
    else
        return std::nullopt;  // other families are of no interest, and not malformed
    InterfaceAddress address;
    address.index = info.ifa_index;
    address.family = info.ifa_family;
    address.flags = info.ifa_flags;
    std::span<const std::uint8_t> local, peer;
    bool sized = true;
    bool fits =
        forEachAttribute(payload.subspan(NLMSG_ALIGN(sizeof(ifaddrmsg))), [&](const Attribute& attribute) {
            switch (attribute.type) {
                case IFA_LOCAL:
                    local = attribute.payload;
                    break;
                case IFA_ADDRESS:
                    peer = attribute.payload;
                    break;
                case IFA_FLAGS:
                    // The header has room for 8 flag bits only. This attribute carries 32 and
                    // replaces the header's value, which was stored before the walk.
                    if (attribute.payload.size() < 4)
                        sized = false;
                    else
                        address.flags = load<std::uint32_t>(attribute.payload);
                    break;
            }
        });
    // Like the C library's interface list: the local address where the kernel gives one (on a
    // point-to-point link IFA_ADDRESS is the far end), otherwise the address.
    std::span<const std::uint8_t> chosen = local.empty() ? peer : local;
    // The size must match the family exactly: 16 bytes under AF_INET are rejected, and so is a
    // record with neither address attribute, as chosen is then empty.
    if (!fits || !sized || chosen.size() != length || address.index == 0) {
        malformed = true;
        return std::nullopt;
    }
    std::memcpy(address.bytes.data(), chosen.data(), length);
    return address;
}

}  // namespace

NetlinkBatch parseNetlink(std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> sequence) {
    NetlinkBatch batch;
    while (!bytes.empty()) {
        if (bytes.size() < sizeof(nlmsghdr)) {
            batch.malformed = true;
            break;
        }
        auto header = load<nlmsghdr>(bytes);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > bytes.size()) {
            batch.malformed = true;
            break;
        }
        auto payload = bytes.subspan(sizeof(nlmsghdr), header.nlmsg_len - sizeof(nlmsghdr));
        std::size_t step = align4(header.nlmsg_len);
        // Moves on before the message is examined, so the continue below cannot loop on the same
        // one. With nlmsg_len 30 and 50 bytes left, the step is 32 and 18 bytes remain.
        bytes = step >= bytes.size() ? std::span<const std::uint8_t>{} : bytes.subspan(step);
        if (sequence && header.nlmsg_seq != *sequence) continue;
        if (header.nlmsg_flags & NLM_F_DUMP_INTR) batch.interrupted = true;
        switch (header.nlmsg_type) {
            case NLMSG_DONE:
                batch.done = true;
                // Since the kernel reports dump errors in the end marker, read its error too.
                if (payload.size() >= sizeof(int)) {
                    int error = load<int>(payload);
                    // The kernel sends error numbers negated, so -16 is stored as 16.
                    if (error < 0) batch.error = -error;
                }
                break;
            case NLMSG_ERROR:
                // An error reply ends the request; one of 0 acknowledges it.
                batch.done = true;
                if (payload.size() < sizeof(int)) {
                    batch.malformed = true;
                } else {
                    int error = load<int>(payload);
                    if (error < 0) batch.error = -error;
                }
                break;
            case RTM_NEWLINK:
                // Set before parsing, so a link that cannot be read still counts as a change.
                batch.changed = true;
                if (auto link = parseLink(payload))
                    batch.links.push_back(std::move(*link));
                else
                    batch.malformed = true;
                break;
            case RTM_NEWADDR: {
                batch.changed = true;
                // No else branch is needed for a missing address, since parseAddress sets
                // malformed itself where that applies.
                if (auto address = parseAddress(payload, batch.malformed))
                    batch.addresses.push_back(*address);
                break;
            }
            case RTM_DELLINK:
            case RTM_DELADDR:
                // The record is not parsed: a removal is reported as a change, without saying what
                // went away.
                batch.changed = true;
                break;
            default:
                break;
        }
    }
    return batch;
}

}  // namespace morvane::platform::net
