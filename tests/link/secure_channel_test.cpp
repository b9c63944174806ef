#include "link/secure_channel.h"
#include "link/automatic_key_exchange.h"
#include "link/packet_buffer.h"
#include "link/protocol_limits.h"
#include "link/varno_error.h"
#include "platform/crypto/crypto_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace morvane::link {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::crypto::CryptoError;

Bytes bytesOf(std::span<const std::uint8_t> span) {
    return Bytes(span.begin(), span.end());
}

std::string errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// A Viewer and a Host channel over the same secret and challenge.
struct ChannelPair {
    Bytes secret = Bytes(32, 0x42);
    Bytes challenge = [] {
        Bytes bytes(64);
        std::iota(bytes.begin(), bytes.end(), 1);
        return bytes;
    }();
    SecureChannel viewer{secret, challenge, false};
    SecureChannel host{secret, challenge, true};
};

TEST(SecureChannel, DirectionKeysMirrorEachOtherAndNeverMatch) {
    ChannelPair pair;
    EXPECT_TRUE(pair.viewer.sendKey() == pair.host.receiveKey());
    EXPECT_TRUE(pair.viewer.receiveKey() == pair.host.sendKey());
    EXPECT_FALSE(pair.viewer.sendKey() == pair.viewer.receiveKey());

    // Another challenge gives other keys.
    Bytes otherChallenge = pair.challenge;
    otherChallenge[63] ^= 1;
    SecureChannel other(pair.secret, otherChallenge, false);
    EXPECT_FALSE(other.sendKey() == pair.viewer.sendKey());
}

TEST(SecureChannel, RefusesSecretsAndChallengesOfTheWrongSize) {
    const std::string refusal = "Pairing requires a 256-bit key and fresh randomness from both peers.";
    EXPECT_EQ(errorText([] { SecureChannel(Bytes(64), Bytes(64), false); }), refusal);
    EXPECT_EQ(errorText([] { SecureChannel(Bytes(31), Bytes(64), true); }), refusal);
    EXPECT_EQ(errorText([] { SecureChannel(Bytes(32), Bytes(63), false); }), refusal);
    EXPECT_EQ(errorText([] { SecureChannel(Bytes(32), Bytes(65), false); }), refusal);
}

TEST(SecureChannel, PacketsCarryTheirCounterAndOpenOnlyInTheOtherDirection) {
    ChannelPair pair;
    Bytes first = pair.viewer.seal(Bytes{7});
    Bytes second = pair.viewer.seal({Bytes{1}, Bytes{2, 3}});
    ASSERT_EQ(first.size(), 29u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 12), Bytes(12, 0));
    Bytes expectedNonce(12, 0);
    expectedNonce[11] = 1;
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 12), expectedNonce);
    EXPECT_EQ(pair.viewer.sendSequence(), 2u);

    // The Viewer's own receive key belongs to the Host's direction.
    Bytes copy = first;
    EXPECT_THROW(pair.viewer.open(copy), CryptoError);
    EXPECT_EQ(pair.viewer.receiveSequence(), 0u);

    auto opened = pair.host.open(first);
    EXPECT_EQ(opened.data(), first.data() + 12);  // decrypted in place
    EXPECT_EQ(bytesOf(opened), Bytes{7});
    EXPECT_EQ(bytesOf(pair.host.open(second)), (Bytes{1, 2, 3}));
    EXPECT_EQ(pair.host.receiveSequence(), 2u);
}

TEST(SecureChannel, RefusesReplayedReorderedAndAlteredPacketsWithoutLosingItsPlace) {
    ChannelPair pair;
    Bytes one = pair.host.seal(Bytes{1});
    Bytes two = pair.host.seal(Bytes{2});
    const std::string replay = "Rejected replayed or out-of-order message.";

    Bytes early = two;
    EXPECT_EQ(errorText([&] { pair.viewer.open(early); }), replay);
    Bytes replayCopy = one;
    EXPECT_EQ(bytesOf(pair.viewer.open(one)), Bytes{1});
    EXPECT_EQ(errorText([&] { pair.viewer.open(replayCopy); }), replay);

    for (std::size_t position : {std::size_t{12}, two.size() - 1}) {
        Bytes altered = two;
        altered[position] ^= 0x80;
        EXPECT_THROW(pair.viewer.open(altered), CryptoError) << position;
    }
    EXPECT_EQ(pair.viewer.receiveSequence(), 1u);
    EXPECT_EQ(bytesOf(pair.viewer.open(two)), Bytes{2});
}

TEST(SecureChannel, SizeLimitsOfSealAndOpen) {
    ChannelPair pair;
    const std::string invalid = "Invalid encrypted packet size.";
    Bytes tooShort(28);
    EXPECT_EQ(errorText([&] { pair.viewer.open(tooShort); }), invalid);
    Bytes tooLong(ProtocolLimits::maximumSealedPacket + 1);
    EXPECT_EQ(errorText([&] { pair.viewer.open(tooLong); }), invalid);

    Bytes overLimit(ProtocolLimits::maximumMessage + 1);
    EXPECT_EQ(errorText([&] { pair.host.seal(overLimit); }), "Message exceeds protocol limits.");
    EXPECT_EQ(pair.host.sendSequence(), 0u);

    Bytes largest(ProtocolLimits::maximumMessage);
    largest.front() = 2;
    largest.back() = 0xee;
    Bytes sealed = pair.host.seal(largest);
    EXPECT_EQ(sealed.size(), ProtocolLimits::maximumSealedPacket);
    auto opened = pair.viewer.open(sealed);
    ASSERT_EQ(opened.size(), largest.size());
    EXPECT_TRUE(std::equal(opened.begin(), opened.end(), largest.begin()));
}

TEST(PacketBuffer, IsZeroedAndExactlySizedOnBothSidesOfTheHugePageThreshold) {
    for (std::size_t size :
         {std::size_t{0}, std::size_t{29}, std::size_t{4} << 20, ProtocolLimits::maximumSealedPacket}) {
        CableData buffer = packetBuffer(size);
        EXPECT_EQ(buffer.size(), size);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; })) << size;
    }
}

TEST(SecureChannel, RandomKeysAreFresh) {
    auto a = SecureChannel::randomKey();
    auto b = SecureChannel::randomKey();
    EXPECT_EQ(a.bytes().size(), 32u);
    EXPECT_FALSE(a == b);
}

TEST(AutomaticKeyExchange, BothRolesBuildMirroredChannels) {
    AutomaticKeyExchange viewerSide;
    AutomaticKeyExchange hostSide;
    auto viewer = viewerSide.channel(hostSide.publicKey(), false);
    auto host = hostSide.channel(viewerSide.publicKey(), true);
    EXPECT_TRUE(viewer->sendKey() == host->receiveKey());
    EXPECT_TRUE(viewer->receiveKey() == host->sendKey());
    Bytes packet = host->seal(Bytes{1, 2});
    EXPECT_EQ(bytesOf(viewer->open(packet)), (Bytes{1, 2}));

    // Both ends must agree on who is the Host: two "Viewers" cannot talk.
    auto confused = hostSide.channel(viewerSide.publicKey(), false);
    EXPECT_FALSE(confused->receiveKey() == viewer->sendKey());
}

TEST(AutomaticKeyExchange, RefusesBadPeerKeys) {
    AutomaticKeyExchange exchange;
    const std::string refusal = "Invalid automatic pairing key.";
    Bytes own(exchange.publicKey().begin(), exchange.publicKey().end());
    for (const Bytes& key : {Bytes(31, 5), Bytes(33, 5), Bytes(32, 0), own, Bytes{}}) {
        EXPECT_EQ(errorText([&] { exchange.channel(key, false); }), refusal) << key.size();
    }
    // A low-order point passes our checks and is refused by the library itself.
    Bytes lowOrder(32, 0);
    lowOrder[0] = 1;
    EXPECT_THROW(exchange.channel(lowOrder, true), CryptoError);
}

}  // namespace
}  // namespace morvane::link
