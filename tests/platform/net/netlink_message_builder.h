/*
 * Payload helpers write a fixed kernel struct and then its attributes, and message() puts a
 * netlink header in front and appends the result to a datagram. Calling it repeatedly on one
 * buffer gives a multi-message datagram. The length fields state the size without padding, while
 * the bytes are padded to four, so the next header starts where a netlink reader looks for it.
 */
#pragma once

// Builds rtnetlink datagrams byte by byte for the parser tests.

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace morvane::platform::net::testing {

using Bytes = std::vector<std::uint8_t>;

// Alignment counts from the start of the vector, which holds because payloads and datagrams each
// start in an empty one.
inline void pad(Bytes& bytes) {
    while (bytes.size() % 4)
        bytes.push_back(0);
}

template <typename T>
void append(Bytes& bytes, const T& value) {
    auto at = bytes.size();
    bytes.resize(at + sizeof value);
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

inline void attribute(Bytes& bytes, std::uint16_t type, const void* data, std::size_t size) {
    // RTA_LENGTH adds the 4-byte header: a 3-byte value gives length 7 and takes 8 bytes after
    // padding.
    rtattr header{static_cast<unsigned short>(RTA_LENGTH(size)), type};
    append(bytes, header);
    auto at = bytes.size();
    bytes.resize(at + size);
    // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
    if (size) std::memcpy(bytes.data() + at, data, size);
    pad(bytes);
}

inline void attribute(Bytes& bytes, std::uint16_t type, const std::string& text) {
    // The terminating zero is part of the value, so "en5" is written as 4 bytes.
    attribute(bytes, type, text.c_str(), text.size() + 1);
}

inline void attribute(Bytes& bytes, std::uint16_t type, std::uint8_t value) {
    attribute(bytes, type, &value, 1);
}

// Wraps a payload into a message and appends it to the datagram.
inline void message(Bytes& datagram, std::uint16_t type, const Bytes& payload, std::uint32_t sequence = 1,
                    std::uint16_t flags = NLM_F_MULTI) {
    nlmsghdr header{};
    // NLMSG_LENGTH adds the 16-byte header, so a 4-byte payload gives 20.
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(payload.size()));
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    append(datagram, header);
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    pad(datagram);
}

struct LinkSpec {
    int index;
    std::string name;
    unsigned flags = IFF_UP | IFF_RUNNING;
    // A negative value leaves this attribute out as well.
    int operState = 6;  // up
    int carrier = 1;    // -1 leaves the attribute out
};

inline Bytes linkPayload(const LinkSpec& spec) {
    Bytes payload;
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = spec.index;
    info.ifi_flags = spec.flags;
    append(payload, info);
    attribute(payload, IFLA_IFNAME, spec.name);
    if (spec.operState >= 0) attribute(payload, IFLA_OPERSTATE, static_cast<std::uint8_t>(spec.operState));
    if (spec.carrier >= 0) attribute(payload, IFLA_CARRIER, static_cast<std::uint8_t>(spec.carrier));
    return payload;
}

inline Bytes addressPayload(int family, std::uint32_t index, const Bytes& address, std::uint32_t flags = 0,
                            const Bytes& local = {}) {
    Bytes payload;
    ifaddrmsg info{};
    info.ifa_family = static_cast<unsigned char>(family);
    info.ifa_prefixlen = family == AF_INET ? 16 : 64;
    // This header field has only 8 bits. The full 32-bit flags follow in the IFA_FLAGS attribute,
    // so higher bits are not lost.
    info.ifa_flags = static_cast<unsigned char>(flags & 0xFF);
    info.ifa_index = index;
    append(payload, info);
    attribute(payload, IFA_ADDRESS, address.data(), address.size());
    if (!local.empty()) attribute(payload, IFA_LOCAL, local.data(), local.size());
    attribute(payload, IFA_FLAGS, &flags, sizeof flags);
    return payload;
}

// The payload is one int: zero for a complete dump, or a negative errno such as -EBUSY.
inline Bytes doneMessage(std::uint32_t sequence = 1, int error = 0) {
    Bytes datagram;
    Bytes payload;
    append(payload, error);
    message(datagram, NLMSG_DONE, payload, sequence);
    return datagram;
}

}  // namespace morvane::platform::net::testing
