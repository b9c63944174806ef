/*
 * Feeds hand-built datagrams to parseNetlink and checks the batch that comes back: the records,
 * and the flags for change, end, error, interruption and malformed input. A sample dump with two
 * links and two addresses serves as the good case, and is then mixed with other answers, cut short
 * and overwritten byte by byte. The last test leaves the parser aside and checks how link and
 * address records judge their own state.
 */
#include "platform/net/netlink_parser.h"

#include "tests/platform/net/netlink_message_builder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace morvane::platform::net {
namespace {

using namespace testing;

const Bytes fe80_1 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Bytes ipv4Local = {169, 254, 7, 9};

// The messages carry the builder's default sequence 1 and no closing NLMSG_DONE, so a batch parsed
// from this alone is not done.
Bytes sampleDump() {
    Bytes datagram;
    // The loopback reports operational state 0 (unknown) and must still count as active.
    message(datagram, RTM_NEWLINK, linkPayload({1, "lo", IFF_UP | IFF_RUNNING | IFF_LOOPBACK, 0, 1}));
    // Administratively up, but without IFF_RUNNING, with lower layer down and no carrier: the
    // opposite of the loopback in each check.
    message(datagram, RTM_NEWLINK, linkPayload({7, "en5", IFF_UP, 3, 0}));
    message(datagram, RTM_NEWADDR, addressPayload(AF_INET6, 7, fe80_1, IFA_F_TENTATIVE | IFA_F_PERMANENT));
    // On a point-to-point link IFA_ADDRESS is the far end; the local address is what counts.
    message(datagram, RTM_NEWADDR, addressPayload(AF_INET, 7, {169, 254, 1, 1}, 0, ipv4Local));
    return datagram;
}

TEST(NetlinkParser, ReadsLinksAndAddresses) {
    NetlinkBatch batch = parseNetlink(sampleDump());
    EXPECT_FALSE(batch.malformed);
    EXPECT_TRUE(batch.changed);
    EXPECT_FALSE(batch.done);
    ASSERT_EQ(batch.links.size(), 2u);
    EXPECT_EQ(batch.links[0].name, "lo");
    EXPECT_EQ(batch.links[0].operState, OperState::unknown);
    EXPECT_TRUE(batch.links[0].isActive());
    EXPECT_TRUE(batch.links[0].isUpAndRunning());
    EXPECT_EQ(batch.links[1].index, 7u);
    EXPECT_EQ(batch.links[1].carrier, false);
    EXPECT_FALSE(batch.links[1].isActive());
    EXPECT_FALSE(batch.links[1].isUpAndRunning());
    ASSERT_EQ(batch.addresses.size(), 2u);
    EXPECT_EQ(batch.addresses[0].text(), "fe80::1");
    EXPECT_TRUE(batch.addresses[0].isTentativeOrFailed());
    EXPECT_EQ(batch.addresses[1].text(), "169.254.7.9");
    EXPECT_EQ(batch.addresses[1].index, 7u);
    EXPECT_FALSE(batch.addresses[1].isTentativeOrFailed());
}

TEST(NetlinkParser, EndOfDumpErrorsSequencesAndInterruptions) {
    EXPECT_TRUE(parseNetlink(doneMessage()).done);
    // The kernel sends the code negated, and the batch holds it as a positive errno.
    EXPECT_EQ(parseNetlink(doneMessage(1, -EBUSY)).error, EBUSY);

    Bytes error;
    Bytes payload;
    append(payload, -EPERM);
    // An error message repeats the header of the request it refuses, after the code. An empty one
    // is enough here.
    append(payload, nlmsghdr{});
    message(error, NLMSG_ERROR, payload, 4, 0);
    NetlinkBatch refused = parseNetlink(error);
    EXPECT_EQ(refused.error, EPERM);
    // A refusal also ends the exchange, so a reader waiting for the end of the dump can stop.
    EXPECT_TRUE(refused.done);

    // Answers to another request are not ours.
    Bytes mixed = sampleDump();
    Bytes done = doneMessage(9);
    mixed.insert(mixed.end(), done.begin(), done.end());
    // Filtering by sequence works both ways on the same bytes: 9 sees only the end mark, 1 sees
    // only the records and no end.
    NetlinkBatch other = parseNetlink(mixed, 9);
    EXPECT_TRUE(other.done);
    EXPECT_TRUE(other.links.empty());
    EXPECT_EQ(parseNetlink(mixed, 1).links.size(), 2u);
    EXPECT_FALSE(parseNetlink(mixed, 1).done);

    Bytes interrupted;
    // The kernel sets NLM_F_DUMP_INTR when its tables changed during the dump, so the records may
    // not fit together.
    message(interrupted, RTM_NEWLINK, linkPayload({3, "en1"}), 1, NLM_F_MULTI | NLM_F_DUMP_INTR);
    EXPECT_TRUE(parseNetlink(interrupted).interrupted);
}

TEST(NetlinkParser, RemovalsAreChangesWithoutRecords) {
    Bytes datagram;
    // Sequence 0 and no flags, as in a notification that answers no request. Parsed without a
    // sequence filter, it is still taken.
    message(datagram, RTM_DELADDR, addressPayload(AF_INET6, 7, fe80_1), 0, 0);
    message(datagram, RTM_DELLINK, linkPayload({7, "en5"}), 0, 0);
    NetlinkBatch batch = parseNetlink(datagram);
    EXPECT_TRUE(batch.changed);
    EXPECT_TRUE(batch.links.empty());
    EXPECT_TRUE(batch.addresses.empty());

    Bytes route;
    // Route messages are of no interest here. Their type alone decides, so twelve zero bytes do as
    // a payload.
    message(route, RTM_NEWROUTE, Bytes(12, 0), 0, 0);
    EXPECT_FALSE(parseNetlink(route).changed);
}

TEST(NetlinkParser, LeavesOutRecordsThatDoNotFit) {
    Bytes shortAddress;
    // Two bytes cannot be an IPv6 address, which needs 16. The record is left out and the batch is
    // marked.
    message(shortAddress, RTM_NEWADDR, addressPayload(AF_INET6, 7, {0xfe, 0x80}));
    NetlinkBatch batch = parseNetlink(shortAddress);
    EXPECT_TRUE(batch.malformed);
    EXPECT_TRUE(batch.addresses.empty());

    Bytes otherFamily;
    // A family other than IPv4 and IPv6 is skipped without a mark: it is valid input that is not
    // wanted.
    message(otherFamily, RTM_NEWADDR, addressPayload(AF_PACKET, 7, {1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(parseNetlink(otherFamily).malformed);
    EXPECT_TRUE(parseNetlink(otherFamily).addresses.empty());

    // An attribute that claims more bytes than its message holds.
    Bytes overlong = linkPayload({4, "en4"});
    // The header claims 200 bytes, but only its own 4 are there. The whole "en4" record is given
    // up for it, although its name was readable.
    rtattr header{200, IFLA_MTU};
    append(overlong, header);
    Bytes datagram;
    message(datagram, RTM_NEWLINK, overlong);
    // The outer message length is still right, so the parser can step over the bad message and
    // must read this one.
    message(datagram, RTM_NEWLINK, linkPayload({5, "en5"}));
    NetlinkBatch links = parseNetlink(datagram);
    EXPECT_TRUE(links.malformed);
    ASSERT_EQ(links.links.size(), 1u);
    EXPECT_EQ(links.links[0].name, "en5");

    // A name without its terminating zero still ends at the attribute.
    Bytes unterminated;
    ifinfomsg info{};
    info.ifi_index = 6;
    append(unterminated, info);
    // Writes exactly three bytes. The padding that follows is outside the attribute's stated
    // length and must not be counted on as a terminator.
    attribute(unterminated, IFLA_IFNAME, "en6", 3);
    Bytes named;
    message(named, RTM_NEWLINK, unterminated);
    ASSERT_EQ(parseNetlink(named).links.size(), 1u);
    EXPECT_EQ(parseNetlink(named).links[0].name, "en6");
}

// Every cut of a datagram and every corrupted length parses without reading past the bytes.
TEST(NetlinkParser, SurvivesTruncationAndCorruption) {
    Bytes dump = sampleDump();
    for (std::size_t size = 0; size <= dump.size(); ++size) {
        // The copy holds just the cut bytes, so a read past the end leaves the vector instead of
        // landing in the rest of the dump.
        Bytes cut(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(size));
        NetlinkBatch batch = parseNetlink(cut);
        EXPECT_LE(batch.links.size(), 2u);
    }
    for (std::size_t at = 0; at < dump.size(); ++at) {
        // In a length field, 0 and 1 shrink the value, while 0x7f and 0xff inflate it. In other
        // fields they change types, families or flags.
        for (std::uint8_t value :
             {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{0x7f}, std::uint8_t{0xff}}) {
            Bytes corrupt = dump;
            corrupt[at] = value;
            NetlinkBatch batch = parseNetlink(corrupt);
            for (const auto& address : batch.addresses)
                EXPECT_FALSE(address.text().empty());
        }
    }
}

TEST(InterfaceRecords, LinkStateAndAddressFlags) {
    struct Case {
        std::optional<OperState> state;
        std::optional<bool> carrier;
        bool active;
    };
    // Only up and unknown count as active, and a missing state does too. A carrier that is
    // reported as false overrides them, but a carrier of true does not rescue another state such
    // as dormant.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},       {OperState::up, true, true},
        {OperState::unknown, std::nullopt, true}, {OperState::up, false, false},
        {OperState::down, std::nullopt, false},   {OperState::lowerLayerDown, true, false},
        {OperState::dormant, true, false},        {OperState::notPresent, std::nullopt, false},
        {OperState::testing, true, false},
    };
    for (const auto& c : cases) {
        InterfaceLink link{1, "en1", IFF_UP | IFF_RUNNING, c.state, c.carrier};
        // 99 stands for "no state" in the failure text, as no listed state has that number.
        EXPECT_EQ(link.isActive(), c.active) << int(c.state.value_or(OperState{99}));
    }
    EXPECT_FALSE((InterfaceLink{1, "en1", IFF_RUNNING, {}, {}}).isUpAndRunning());

    InterfaceAddress address{1, AF_INET6, {}, 0};
    // An optimistic address may be used while duplicate detection still runs, so the tentative
    // flag alone does not rule it out.
    address.flags = IFA_F_TENTATIVE | IFA_F_OPTIMISTIC;
    EXPECT_FALSE(address.isTentativeOrFailed());
    address.flags = IFA_F_DADFAILED | IFA_F_TENTATIVE;
    EXPECT_TRUE(address.isTentativeOrFailed());
    address.flags = IFA_F_PERMANENT | IFA_F_NODAD;
    EXPECT_FALSE(address.isTentativeOrFailed());
    // The address bytes were zero-initialised, which is the IPv6 unspecified address.
    EXPECT_EQ(address.text(), "::");
    EXPECT_EQ((InterfaceAddress{1, AF_PACKET, {}, 0}).text(), "");
}

}  // namespace
}  // namespace morvane::platform::net
