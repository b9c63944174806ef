/*
 * Checks the small value types that the link code shares: errors, product strings, message
 * numbers, cable addresses and size limits. Most tests compare a fixed input with a fixed result,
 * so a change to a wire number, an identifier format or an address rule fails here. The exceptions
 * ask the running system to turn an interface name into an index.
 */
#include "link/cable_address.h"
#include "link/message.h"
#include "link/product_identity.h"
#include "link/protocol_limits.h"
#include "link/varno_error.h"

#include <gtest/gtest.h>

namespace morvane::link {
namespace {

TEST(VarnoError, ShowsItsMessageWhenCaughtAsAGeneralError) {
    try {
        throw VarnoError("Invalid automatic pairing key.");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Invalid automatic pairing key.");
    }
}

TEST(ProductIdentity, ValuesAndVersionFallback) {
    EXPECT_EQ(ProductIdentity::name(), "Morvane");
    EXPECT_EQ(ProductIdentity::tagline(), "Your iMac. Your next monitor.");
    // A null or empty version string falls back to "dev"; other text passes through unchanged.
    EXPECT_EQ(ProductIdentity::versionFrom(nullptr), "dev");
    EXPECT_EQ(ProductIdentity::versionFrom(""), "dev");
    EXPECT_EQ(ProductIdentity::versionFrom("1.4"), "1.4");
    EXPECT_FALSE(ProductIdentity::version().empty());
}

TEST(Message, RawValues) {
    // The raw values 1 and 9 map to messages, while their outer neighbours 0 and 10 give no
    // message.
    EXPECT_FALSE(messageFromRaw(0));
    EXPECT_FALSE(messageFromRaw(10));
    EXPECT_FALSE(messageFromRaw(255));
    EXPECT_EQ(messageFromRaw(9), Message::usage);
    EXPECT_EQ(messageFromRaw(1), Message::hello);
    EXPECT_EQ(rawValue(Message::brightness), 8);
}

struct AddressCase {
    const char* text;
    bool linkLocal;
    bool ipv6;
};

TEST(CableAddress, Rules) {
    // For IPv4 the third octet must be 1 to 254, and leading zeros are tolerated. For IPv6 febf is
    // still link-local and fec0 is not. A zone suffix or brackets stop the text from counting as
    // IPv6 at all.
    const AddressCase cases[] = {
        {"169.254.1.0", true, false},    {"169.254.254.255", true, false}, {"169.254.01.9", true, false},
        {"169.254.0.7", false, false},   {"169.254.255.1", false, false},  {"169.254.1", false, false},
        {"169.254.1.2.3", false, false}, {"169.254..3", false, false},     {"169.254.1.256", false, false},
        {"169.254.1.+2", false, false},  {"169.254.1.2.", false, false},   {"", false, false},
        {"fe80::1", true, true},         {"febf::1", true, true},          {"fec0::1", false, true},
        {"fe80::1%en5", false, false},   {"[fe80::1]", false, false},      {"::ffff:1.2.3.4", false, true},
        {"10.0.0.1", false, false},      {"0169.254.1.1", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CableAddress::isLinkLocal(c.text), c.linkLocal) << c.text;
        EXPECT_EQ(CableAddress::isIPv6(c.text), c.ipv6) << c.text;
    }
    EXPECT_FALSE(CableAddress::sameFamily("169.254.3.4", "fe80::1"));
    EXPECT_TRUE(CableAddress::sameFamily("fe80::2", "fe80::1"));
    EXPECT_TRUE(CableAddress::sameFamily("169.254.3.4", "169.254.9.9"));
    // The length 8 takes in the zero byte after the seven characters of fe80::1, so the check must
    // not stop at that byte as a C string would.
    EXPECT_FALSE(CableAddress::isLinkLocal(std::string_view("fe80::1\0", 8)));
}

TEST(WiredAddress, IdAndLabel) {
    WiredAddress link("en5", "fe80::1c2b:3aff:fe4d:5e6f", 14u);
    EXPECT_EQ(link.id(), "en5/14/fe80::1c2b:3aff:fe4d:5e6f");
    EXPECT_EQ(link.label(), "en5 \u2014 fe80::1c2b:3aff:fe4d:5e6f");
    // Without an explicit index the name is looked up, and an unknown interface gets 0.
    WiredAddress unknown("en-does-not-exist9", "169.254.1.1");
    EXPECT_EQ(unknown.id(), "en-does-not-exist9/0/169.254.1.1");
    WiredAddress loopback("lo", "::1");
    EXPECT_NE(loopback.interfaceIndex, 0u);
    // The index is part of equality, so the same name and address on another index is a different
    // link.
    EXPECT_NE(WiredAddress("en5", "fe80::1", 14u), WiredAddress("en5", "fe80::1", 15u));
}

TEST(ProtocolLimits, Sizes) {
    // A message has 32,768 bytes of room beyond the largest tile data, and sealing adds 28 more.
    EXPECT_EQ(ProtocolLimits::maximumMessage, 66'387'968u);
    EXPECT_EQ(ProtocolLimits::maximumTileData, 66'355'200u);
    EXPECT_EQ(ProtocolLimits::maximumSealedPacket, 66'387'996u);
}

}  // namespace
}  // namespace morvane::link
