/*
 * Builds a snapshot of links and addresses by sending two rtnetlink dump requests over one
 * blocking socket and collecting what parseNetlink finds in each datagram until the end of the
 * dump. Links and addresses are asked for one after the other under different sequence numbers, so
 * a reply to one request is not taken for the other's. A snapshot marked as interrupted is dropped
 * and read again. The small methods on the records then interpret the collected flags and bytes.
 */
#include "platform/net/interface_list.h"

#include "platform/net/netlink_parser.h"
#include "platform/net/netlink_socket.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace morvane::platform::net {

namespace {

// A dump that was interrupted by a change is asked for again this often before it is used as it is.
constexpr int dumpAttempts = 3;

struct Dump {
    std::vector<InterfaceLink> links;
    std::vector<InterfaceAddress> addresses;
    bool interrupted = false;
};

void dump(NetlinkSocket& socket, std::uint16_t type, std::uint32_t sequence, Dump& into) {
    // ifinfomsg and ifaddrmsg both start with the family; AF_UNSPEC asks for every family.
    std::array<std::uint8_t, sizeof(ifinfomsg)> request{};
    std::size_t size = type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(ifaddrmsg);
    socket.send(type, NLM_F_REQUEST | NLM_F_DUMP, sequence,
                std::span<const std::uint8_t>(request.data(), size));
    std::vector<std::uint8_t> buffer(NetlinkSocket::bufferSize);
    while (true) {
        long count = socket.receive(buffer);
        if (count < 0) {
            int error = static_cast<int>(-count);
            throw std::system_error(error == EAGAIN ? ETIMEDOUT : error, std::generic_category(),
                                    "netlink interface list");
        }
        // Records the parser found malformed are missing from the batch; the dump goes on without
        // them.
        NetlinkBatch batch = parseNetlink(std::span<const std::uint8_t>(buffer.data(), count), sequence);
        if (batch.error != 0)
            throw std::system_error(batch.error, std::generic_category(), "netlink interface list");
        // Sticky across datagrams and across both dumps, since one inconsistent part spoils the
        // whole snapshot.
        into.interrupted = into.interrupted || batch.interrupted;
        for (auto& link : batch.links)
            into.links.push_back(std::move(link));
        for (auto& address : batch.addresses)
            into.addresses.push_back(address);
        if (batch.done) return;
    }
}

}  // namespace

bool InterfaceLink::isUpAndRunning() const {
    return (flags & IFF_UP) && (flags & IFF_RUNNING);
}

bool InterfaceLink::isActive() const {
    // An absent carrier does not compare equal to false, so a link that reports none is judged by
    // its operational state.
    if (carrier == false) return false;
    return !operState || *operState == OperState::up || *operState == OperState::unknown;
}

bool InterfaceAddress::isTentativeOrFailed() const {
    if (flags & IFA_F_DADFAILED) return true;
    return (flags & IFA_F_TENTATIVE) && !(flags & IFA_F_OPTIMISTIC);
}

std::string InterfaceAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (family != AF_INET && family != AF_INET6) return {};
    if (!inet_ntop(family, bytes.data(), buffer, sizeof buffer)) return {};
    return buffer;
}

const InterfaceLink* InterfaceList::link(std::uint32_t index) const {
    for (const auto& link : links) {
        if (link.index == index) return &link;
    }
    return nullptr;
}

const InterfaceLink* InterfaceList::link(std::string_view name) const {
    for (const auto& link : links) {
        if (link.name == name) return &link;
    }
    return nullptr;
}

InterfaceList InterfaceList::read() {
    Dump result;
    for (int attempt = 0; attempt < dumpAttempts; ++attempt) {
        // Each attempt gets a new socket because the sequence numbers 1 and 2 are used again: late
        // replies to an earlier attempt would otherwise match.
        NetlinkSocket socket = NetlinkSocket::open(0, false);
        result = Dump{};
        dump(socket, RTM_GETLINK, 1, result);
        dump(socket, RTM_GETADDR, 2, result);
        if (!result.interrupted) break;
    }
    return InterfaceList{std::move(result.links), std::move(result.addresses)};
}

}  // namespace morvane::platform::net
