/*
 * Checks the discovery wire format without any socket: a query is a four-byte magic and a 16-byte
 * nonce, and an answer repeats the nonce under another magic. The helpers build datagrams byte by
 * byte, so the expected values do not depend on the code under test. The tests follow one exchange
 * from building the query, through answering it, to deciding whether the answer belongs to this
 * query and this link. Each stage is also given input that it must refuse.
 */
#include "link/cable_discovery_packet.h"

#include "link/varno_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Consecutive bytes from the seed, so a shifted or swapped byte shows. The default gives 0x10 to
// 0x1F; seed 0x30 gives 0x30 to 0x3F, which shares no byte with it.
Bytes nonce(std::uint8_t seed = 0x10) {
    Bytes bytes(16);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i);
    return bytes;
}

// The rest may have any length, so this also builds datagrams that are too short or too long. The
// magic must have at least four characters.
Bytes withMagic(const char* magic, const Bytes& rest) {
    Bytes bytes(4 + rest.size());
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(magic[i]);
    for (std::size_t i = 0; i < rest.size(); ++i)
        bytes[4 + i] = rest[i];
    return bytes;
}

Bytes bytesOf(const CableDiscoveryPacket::Datagram& datagram) {
    return Bytes(datagram.begin(), datagram.end());
}

TEST(CableDiscoveryPacket, QueryIsTheMagicAndTheNonce) {
    EXPECT_EQ(CableDiscoveryPacket::port, 51986);
    EXPECT_EQ(bytesOf(CableDiscoveryPacket::query(nonce())), withMagic("QK5Q", nonce()));
    // Empty, one byte either side of the valid 16, and twice that length.
    for (std::size_t size : {0u, 15u, 17u, 32u}) {
        try {
            CableDiscoveryPacket::query(Bytes(size, 1));
            ADD_FAILURE() << size;
        } catch (const VarnoError& error) {
            EXPECT_STREQ(error.what(), "Invalid discovery nonce.");
        }
    }
}

TEST(CableDiscoveryPacket, AnswersOnlyTwentyByteQueries) {
    auto answer = CableDiscoveryPacket::response(withMagic("QK5Q", nonce()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(bytesOf(*answer), withMagic("QK5A", nonce()));

    Bytes shorter = withMagic("QK5Q", Bytes(15, 1));
    Bytes longer = withMagic("QK5Q", Bytes(17, 1));
    // Lengths of 19, 21 and 0 bytes, then datagrams of the right length with the wrong magic: an
    // answer, lower case, a different last letter and zero bytes.
    for (const Bytes& datagram : {shorter, longer, withMagic("QK5A", nonce()), withMagic("qk5q", nonce()),
                                  withMagic("QK5R", nonce()), Bytes{}, Bytes(20, 0)}) {
        EXPECT_FALSE(CableDiscoveryPacket::response(datagram)) << datagram.size();
    }
}

TEST(CableDiscoveryPacket, AcceptsOnlyTheAnswerToThisQueryOnThisLink) {
    const WiredAddress ipv6Link("en5", "fe80::1", 5);
    const WiredAddress ipv4Link("en5", "169.254.10.1", 5);
    const Bytes answer = withMagic("QK5A", nonce());
    // Both families accept the same datagram, so the refusals below come from what each case
    // changes.
    EXPECT_TRUE(CableDiscoveryPacket::accepts(answer, nonce(), "fe80::2", ipv6Link));
    EXPECT_TRUE(CableDiscoveryPacket::accepts(answer, nonce(), "169.254.10.2", ipv4Link));

    struct Case {
        const char* what;
        Bytes datagram;
        Bytes nonce;
        std::string source;
        WiredAddress link;
    };
    // The nonce length is checked as well as its content, and both the source and the link must be
    // link-local. The last case shows that a source address has to be passed without its scope
    // suffix.
    const std::vector<Case> refused = {
        {"own address", answer, nonce(), "fe80::1", ipv6Link},
        {"own IPv4 address", answer, nonce(), "169.254.10.1", ipv4Link},
        {"IPv4 answer on IPv6 link", answer, nonce(), "169.254.10.2", ipv6Link},
        {"IPv6 answer on IPv4 link", answer, nonce(), "fe80::2", ipv4Link},
        {"other nonce", withMagic("QK5A", nonce(0x30)), nonce(), "fe80::2", ipv6Link},
        {"query", withMagic("QK5Q", nonce()), nonce(), "fe80::2", ipv6Link},
        {"empty nonce", withMagic("QK5A", Bytes(16, 0)), Bytes{}, "fe80::2", ipv6Link},
        {"short nonce", answer, Bytes(15, 0x10), "fe80::2", ipv6Link},
        {"short datagram", Bytes(answer.begin(), answer.end() - 1), nonce(), "fe80::2", ipv6Link},
        {"long datagram", withMagic("QK5A", Bytes(17, 0x10)), nonce(), "fe80::2", ipv6Link},
        {"routable source", answer, nonce(), "2001:db8::2", ipv6Link},
        {"routable IPv4 source", answer, nonce(), "192.168.1.2", ipv4Link},
        {"routable link", answer, nonce(), "fe80::2", WiredAddress("en5", "2001:db8::1", 5)},
        {"source with scope", answer, nonce(), "fe80::2%en5", ipv6Link},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(CableDiscoveryPacket::accepts(c.datagram, c.nonce, c.source, c.link)) << c.what;
    }
}

}  // namespace
}  // namespace morvane::link
