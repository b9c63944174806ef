/*
 * Checks the two stages that turn a machine's interfaces into cable addresses. The scan first
 * drops links that are not running and addresses that are not settled, then what remains is
 * filtered and ordered by the candidate rules. Those rules keep link-local addresses, hide an
 * interface that also has a routable one, and put IPv6 before IPv4 and bridges before other names.
 * The tests compare ids in order, so a change in sorting fails them as surely as a wrong
 * selection.
 */
#include "link/local_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <net/if.h>

#include <cstring>
#include <unordered_set>

namespace morvane::link {
namespace {

using platform::net::InterfaceAddress;
using platform::net::InterfaceLink;
using platform::net::InterfaceList;
using platform::net::OperState;

std::vector<std::string> ids(const std::vector<LocalAddress>& values) {
    std::vector<std::string> result;
    for (const auto& value : values)
        result.push_back(value.id());
    return result;
}

// By default the address is settled. Tests pass tentative flags to describe one whose duplicate
// check is still running or has failed.
InterfaceAddress address(std::uint32_t index, const char* text, std::uint32_t flags = IFA_F_PERMANENT) {
    InterfaceAddress value{index, std::strchr(text, ':') ? AF_INET6 : AF_INET, {}, flags};
    inet_pton(value.family, text, value.bytes.data());
    return value;
}

TEST(LocalAddress, CableCandidates) {
    struct Case {
        const char* what;
        std::vector<LocalAddress> input;
        std::vector<std::string> expected;
    };
    // The last case turns on the fe80::/10 boundary. febf::1 is still inside it and is kept, while
    // fec0::1 is just outside, counts as routable and so hides en7 together with its 169.254.0.3.
    const Case cases[] = {
        {"routable address hides the interface", {{"en0", "fe80::1"}, {"en0", "192.168.1.2"}}, {}},
        {"IPv6 first", {{"en5", "169.254.7.9"}, {"en5", "fe80::5"}}, {"en5/fe80::5", "en5/169.254.7.9"}},
        {"bridge first within a family",
         {{"en5", "fe80::1"}, {"bridge0", "fe80::2"}, {"en5", "169.254.1.1"}, {"bridge0", "169.254.1.2"}},
         {"bridge0/fe80::2", "en5/fe80::1", "bridge0/169.254.1.2", "en5/169.254.1.1"}},
        {"names as plain text", {{"en5", "fe80::1"}, {"en10", "fe80::1"}}, {"en10/fe80::1", "en5/fe80::1"}},
        {"unspecified addresses are not routable",
         {{"en5", "fe80::1"}, {"en5", "::"}, {"en6", "0.0.0.0"}, {"en6", "169.254.3.3"}},
         {"en5/fe80::1", "en6/169.254.3.3"}},
        {"no interface-name rule here", {{"awdl0", "fe80::9"}, {"lo", "127.0.0.1"}}, {"awdl0/fe80::9"}},
        {"other link-local ranges",
         {{"en7", "169.254.0.3"}, {"en7", "fec0::1"}, {"en8", "febf::1"}},
         {"en8/febf::1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(LocalAddress::cableCandidates(c.input)), c.expected) << c.what;
}

TEST(LocalAddress, LabelsAndHashing) {
    LocalAddress value("en5", "fe80::1");
    EXPECT_EQ(value.label(), "en5 \u2014 fe80::1");
    std::unordered_set<LocalAddress> set{value, LocalAddress("en5", "fe80::1"),
                                         LocalAddress("en6", "fe80::1")};
    // Two of the three are equal in name and address and must collapse into one, which needs the
    // hash and the comparison to agree.
    EXPECT_EQ(set.size(), 2u);
}

TEST(LocalAddress, ScanKeepsSettledAddressesOfRunningInterfaces) {
    InterfaceList list;
    list.links = {
        {1, "lo", IFF_UP | IFF_RUNNING | IFF_LOOPBACK, OperState::unknown, true},
        {4, "en4", IFF_UP | IFF_RUNNING, OperState::up, true},
        {5, "en5", IFF_UP, OperState::down, false},
        {6, "en6", IFF_UP | IFF_RUNNING, OperState::up, true},
        {7, "en7", IFF_UP | IFF_RUNNING, OperState::up, true},
    };
    // A tentative address is dropped unless it is also optimistic, so fe80::44 and fe80::45 go and
    // fe80::46 stays. On en6 the tentative 2001:db8::6 still hides fe80::6, so the routable check
    // has to come before tentative addresses are discarded.
    list.addresses = {
        address(1, "127.0.0.1"),
        address(1, "::1"),
        address(4, "169.254.4.4"),
        address(4, "fe80::4"),
        address(4, "fe80::44", IFA_F_TENTATIVE),
        address(4, "fe80::45", IFA_F_TENTATIVE | IFA_F_DADFAILED),
        address(4, "fe80::46", IFA_F_TENTATIVE | IFA_F_OPTIMISTIC),
        address(5, "169.254.5.5"),  // link not running
        address(6, "fe80::6"),
        address(6, "2001:db8::6", IFA_F_TENTATIVE),  // still routable while it is checked
        address(7, "fe80::7"),
        address(99, "fe80::99"),  // no such link
    };
    // All IPv6 addresses come before the first IPv4 one, so en4 appears at both ends of the list.
    EXPECT_EQ(ids(LocalAddress::scan(list)),
              (std::vector<std::string>{"en4/fe80::4", "en4/fe80::46", "en7/fe80::7", "en4/169.254.4.4"}));
}

}  // namespace
}  // namespace morvane::link
