/*
 * Checks the sealed channel between the two peers, the key exchange that builds it and the
 * allocator behind its packet buffers. Most channel tests seal on one end of a pair and open on
 * the other, since the two directions have separate keys and each counts its own packets. Packets
 * must be opened in the order they were sealed, and a refused one leaves the receiving counter
 * where it was. Sealing or opening in parts has to match the whole-packet calls. The allocator
 * tests share storage kept across the process, so they empty it before and after.
 */
#include "link/secure_channel.h"
#include "link/automatic_key_exchange.h"
#include "link/packet_allocator.h"
#include "link/protocol_limits.h"
#include "link/varno_error.h"
#include "platform/crypto/crypto_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace morvane::link {
namespace {

using Bytes = CableData;
using platform::crypto::CryptoError;

// Opening returns a view into the packet's own buffer; the copy gives an owned value that can be
// compared with a `Bytes`.
Bytes bytesOf(std::span<const std::uint8_t> span) {
    return Bytes(span.begin(), span.end());
}

// Returns the text even when nothing was thrown, so a missing refusal fails the comparison with
// "(no error)" instead of passing unseen.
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
    // Members are initialised in the order they are declared, so the secret and the challenge have
    // to stay above the channels built from them.
    Bytes secret = Bytes(32, 0x42);
    // The bytes 1 to 64, each different, so that their positions matter to the derived keys.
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
    // Both directions number their packets from zero. With one shared key the same nonce would be
    // used twice, which AES-GCM does not survive.
    EXPECT_FALSE(pair.viewer.sendKey() == pair.viewer.receiveKey());

    // Another challenge gives other keys.
    Bytes otherChallenge = pair.challenge;
    // Changes the last byte from 64 to 65, so the challenge must count to its very end.
    otherChallenge[63] ^= 1;
    SecureChannel other(pair.secret, otherChallenge, false);
    EXPECT_FALSE(other.sendKey() == pair.viewer.sendKey());
}

TEST(SecureChannel, RefusesSecretsAndChallengesOfTheWrongSize) {
    const std::string refusal = "Pairing requires a 256-bit key and fresh randomness from both peers.";
    // In each of the four cases one size is right and the other wrong, so both checks are needed
    // to pass them. The off-by-one sizes rule out a check that merely asks for enough bytes.
    EXPECT_EQ(errorText([] { SecureChannel(Bytes(64), Bytes(64), false); }), refusal);
    EXPECT_EQ(errorText([] { SecureChannel(Bytes(31), Bytes(64), true); }), refusal);
    EXPECT_EQ(errorText([] { SecureChannel(Bytes(32), Bytes(63), false); }), refusal);
    EXPECT_EQ(errorText([] { SecureChannel(Bytes(32), Bytes(65), false); }), refusal);
}

TEST(SecureChannel, PacketsCarryTheirCounterAndOpenOnlyInTheOtherDirection) {
    ChannelPair pair;
    auto first = pair.viewer.seal(Bytes{7});
    // The parts of the list are joined into one plaintext, which opens below as 1, 2, 3.
    auto second = pair.viewer.seal({Bytes{1}, Bytes{2, 3}});
    ASSERT_EQ(first.size(), 29u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 12), Bytes(12, 0));
    Bytes expectedNonce(12, 0);
    // The counter sits at the end of the 12-byte nonce with its lowest byte last, so the second
    // packet ends in 1.
    expectedNonce[11] = 1;
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 12), expectedNonce);
    EXPECT_EQ(pair.viewer.sendSequence(), 2u);

    // The Viewer's own receive key belongs to the Host's direction.
    Bytes copy = first;
    // The copy is opened because opening works in place and `first` is needed intact below. Its
    // counter is the 0 the Viewer expects, so the key is what refuses it, and the failure must not
    // advance the counter.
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
    auto one = pair.host.seal(Bytes{1});
    auto two = pair.host.seal(Bytes{2});
    const std::string replay = "Rejected replayed or out-of-order message.";

    // Carries counter 1 while the Viewer still expects 0.
    Bytes early = two;
    EXPECT_EQ(errorText([&] { pair.viewer.open(early); }), replay);
    // Taken before the packet is opened, since opening overwrites the ciphertext. The copy is thus
    // a genuine packet whose counter alone is out of date.
    Bytes replayCopy = one;
    EXPECT_EQ(bytesOf(pair.viewer.open(one)), Bytes{1});
    EXPECT_EQ(errorText([&] { pair.viewer.open(replayCopy); }), replay);

    // Positions 12 and 28 of a 29-byte packet: the first byte of ciphertext and the last of the
    // tag. The nonce is left alone, because a change there would be caught as a replay before any
    // decryption.
    for (std::size_t position : {std::size_t{12}, two.size() - 1}) {
        Bytes altered = two;
        altered[position] ^= 0x80;
        EXPECT_THROW(pair.viewer.open(altered), CryptoError) << position;
    }
    EXPECT_EQ(pair.viewer.receiveSequence(), 1u);
    EXPECT_EQ(bytesOf(pair.viewer.open(two)), Bytes{2});
}

// Opening in parts, as the bytes arrive, gives what one open gives: the plaintext, and the same
// refusals with the counter kept in its place.
TEST(SecureChannel, OpeningInPartsMatchesOneOpen) {
    ChannelPair pair;
    Bytes payload(100'000);
    std::iota(payload.begin(), payload.end(), 0);
    // Parts below, off and above the cipher's 16-byte block. With 99,999 the 100,028-byte packet
    // is announced at 0 and at 99,999, and the last 29 bytes are left to `finishOpen`.
    for (const std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{99'999}}) {
        SCOPED_TRACE(part);
        Bytes packet = pair.host.seal(payload);
        pair.viewer.beginOpen(packet);
        // `arrived` is the total so far, not the size of the new part. The loop stops short of the
        // full packet, so `finishOpen` has to deal with whatever remains.
        for (std::size_t arrived = 0; arrived < packet.size(); arrived += part)
            pair.viewer.openArrived(packet, arrived);
        EXPECT_EQ(bytesOf(pair.viewer.finishOpen(packet)), payload);
        EXPECT_FALSE(pair.viewer.isOpening());
    }

    // The counter is checked when opening begins, so a replay is refused before any of it is
    // decrypted and leaves no opening in progress.
    Bytes replayed = pair.host.seal(Bytes{1});
    Bytes next = replayed;
    pair.viewer.open(next);
    EXPECT_EQ(errorText([&] { pair.viewer.beginOpen(replayed); }),
              "Rejected replayed or out-of-order message.");
    EXPECT_FALSE(pair.viewer.isOpening());

    Bytes altered = pair.host.seal(payload);
    Bytes intact = altered;
    // Within the first 60,000 bytes, so the altered part may be decrypted before the tag at the
    // end is checked. Until `finishOpen` returns, the plaintext of the parts is unverified.
    altered[50'000] ^= 0x80;
    pair.viewer.beginOpen(altered);
    pair.viewer.openArrived(altered, 60'000);
    EXPECT_THROW(pair.viewer.finishOpen(altered), CryptoError);
    EXPECT_FALSE(pair.viewer.isOpening());
    // The counter did not move: the intact packet opens in parts next.
    pair.viewer.beginOpen(intact);
    // No part was announced here; `finishOpen` alone does the whole packet.
    EXPECT_EQ(bytesOf(pair.viewer.finishOpen(intact)), payload);
}

// Sealing in parts, as a large packet is written, gives the bytes one seal gives, over sizes
// around the cipher's block and the step the peer seals in.
TEST(SecureChannel, SealingInPartsGivesTheBytesOfOneSeal) {
    // Both pairs have the same secret and challenge, so the two Hosts hold equal keys. Their
    // packets match only while the counters move in step, which means both must seal the same
    // number of times.
    ChannelPair a, b;
    for (std::size_t size : {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                             std::size_t{65'536}, std::size_t{1'048'577}, std::size_t{3'000'001}}) {
        Bytes plaintext(size);
        for (std::size_t i = 0; i < size; ++i)
            plaintext[i] = static_cast<std::uint8_t>(i * 31 + size);
        for (std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{1'048'576}}) {
            // Leaves before either Host has sealed, so the counters stay level. Single bytes are
            // still tried up to 65,536.
            if (part == 1 && size > 100'000) continue;
            SCOPED_TRACE(testing::Message() << size << " bytes in parts of " << part);
            const Bytes whole = a.host.seal(plaintext);
            Bytes packet(size + SecureChannel::overhead);
            b.host.beginSeal(packet);
            EXPECT_TRUE(b.host.isSealing());
            std::size_t final = 0;
            for (std::size_t offset = 0; offset < size; offset += part) {
                // The return value is how far the packet is ready to be written, nonce included.
                // For 17 bytes in parts of 7 it is 19, 26 and 29, and the 45-byte packet then
                // lacks just its tag.
                const std::size_t next = b.host.sealPart(
                    packet, std::span(plaintext).subspan(offset, std::min(part, size - offset)));
                EXPECT_EQ(next, 12 + std::min(size, offset + part));
                final = next;
            }
            EXPECT_EQ(final, packet.size() - 16);
            b.host.finishSeal(packet);
            EXPECT_FALSE(b.host.isSealing());
            EXPECT_EQ(packet, whole);
            EXPECT_EQ(b.host.sendSequence(), a.host.sendSequence());
        }
    }
}

// A packet sealed in parts may be on the wire before it is finished, so a failure after its first
// part leaves its counter unused but never used again: the channel seals nothing more.
TEST(SecureChannel, APacketLeftHalfSealedStopsAllSealing) {
    const std::string failed = "Encryption failed.";
    struct Fault {
        const char* name;
        std::function<void(SecureChannel&, Bytes& packet)> fault;
    };
    // Each fault receives a packet already begun with room for 100 bytes of plaintext. The first
    // passes 128 bytes, the second stops after 10. The last two seal no part at all, so having
    // begun a packet is enough to make the failure final.
    const Fault faults[] = {
        {"more plaintext than the packet holds",
         [](SecureChannel& channel, Bytes& packet) { channel.sealPart(packet, Bytes(packet.size())); }},
        {"finished before the plaintext filled it",
         [](SecureChannel& channel, Bytes& packet) {
             channel.sealPart(packet, Bytes(10));
             channel.finishSeal(packet);
         }},
        {"another packet begun",
         [](SecureChannel& channel, Bytes&) {
             Bytes other(40);
             channel.beginSeal(other);
         }},
        {"a whole seal in between", [](SecureChannel& channel, Bytes&) { channel.seal(Bytes{1}); }},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        ChannelPair pair;
        // Moves the counter to 1, so the checks below can tell a counter left in place from one
        // that was reset.
        pair.host.seal(Bytes{1});
        Bytes packet(100 + SecureChannel::overhead);
        pair.host.beginSeal(packet);
        EXPECT_EQ(errorText([&] { fault.fault(pair.host, packet); }), failed);
        // False as well on a channel that has failed for good, so it does not tell whether the
        // channel can still seal.
        EXPECT_FALSE(pair.host.isSealing());
        EXPECT_EQ(pair.host.sendSequence(), 1u);
        EXPECT_EQ(errorText([&] { pair.host.seal(Bytes{2}); }), failed);
        Bytes again(29);
        EXPECT_EQ(errorText([&] { pair.host.beginSeal(again); }), failed);
        EXPECT_EQ(pair.host.sendSequence(), 1u);
    }

    // A refusal before the first part spends nothing, and sealing goes on.
    ChannelPair pair;
    // `beginSeal` works out the plaintext size from the buffer: this one has room for one byte
    // more than a message may have.
    Bytes overLimit(ProtocolLimits::maximumMessage + 1 + SecureChannel::overhead);
    EXPECT_EQ(errorText([&] { pair.host.beginSeal(overLimit); }), "Message exceeds protocol limits.");
    EXPECT_FALSE(pair.host.isSealing());
    // A fresh Viewer opens it, so the packet carries counter 0 and the refused one used up
    // nothing.
    auto packet = pair.host.seal(Bytes{3});
    EXPECT_EQ(bytesOf(pair.viewer.open(packet)), Bytes{3});
}

TEST(SecureChannel, SizeLimitsOfSealAndOpen) {
    ChannelPair pair;
    const std::string invalid = "Invalid encrypted packet size.";
    // Nonce and tag alone make 28 bytes. A packet needs at least one byte of plaintext, so 29 is
    // the smallest accepted.
    Bytes tooShort(28);
    EXPECT_EQ(errorText([&] { pair.viewer.open(tooShort); }), invalid);
    Bytes tooLong(ProtocolLimits::maximumSealedPacket + 1);
    EXPECT_EQ(errorText([&] { pair.viewer.open(tooLong); }), invalid);

    Bytes overLimit(ProtocolLimits::maximumMessage + 1);
    EXPECT_EQ(errorText([&] { pair.host.seal(overLimit); }), "Message exceeds protocol limits.");
    // The size is checked before a counter value is taken.
    EXPECT_EQ(pair.host.sendSequence(), 0u);

    Bytes largest(ProtocolLimits::maximumMessage);
    largest.front() = 2;
    largest.back() = 0xee;
    auto sealed = pair.host.seal(largest);
    EXPECT_EQ(sealed.size(), ProtocolLimits::maximumSealedPacket);
    auto opened = pair.viewer.open(sealed);
    ASSERT_EQ(opened.size(), largest.size());
    EXPECT_TRUE(std::equal(opened.begin(), opened.end(), largest.begin()));
}

TEST(PacketAllocator, LargeBuffersAreReusedOnlyWhenTheyFitWithoutWaste) {
    // Drops regions kept from earlier tests, which could otherwise serve the first request.
    trimPacketStorage();
    constexpr std::size_t large = std::size_t{8} << 20;
    const std::uint8_t* first = nullptr;
    {
        CableData buffer(large);
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xA5});
        first = buffer.data();
        // Large regions start on a 2 MiB boundary.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % (std::uintptr_t{1} << 21), 0u);
    }
    {
        // A little smaller still fits the kept region; a much smaller one takes fresh memory.
        CableData again(large - 4096);
        EXPECT_EQ(again.data(), first);
        CableData small(std::size_t{4} << 20);
        EXPECT_NE(small.data(), first);
        std::fill(small.begin(), small.end(), std::uint8_t{1});
    }
    {
        // The region keeps its whole size when it served a smaller request.
        CableData whole(large);
        // The 4 MiB region is free by now too but cannot hold this request. The first one can,
        // although it last served 4096 bytes less; had it been recorded at that smaller size, it
        // would be passed over.
        EXPECT_EQ(whole.data(), first);
        whole.back() = 7;
    }
    trimPacketStorage();
    // Nothing, the smallest packet and the largest. Writing the last byte shows that the whole
    // length is usable.
    for (std::size_t size : {std::size_t{0}, std::size_t{29}, ProtocolLimits::maximumSealedPacket}) {
        CableData buffer(size);
        EXPECT_EQ(buffer.size(), size);
        if (size > 0) buffer[size - 1] = 1;
    }
    trimPacketStorage();
}

// Kilobytes of the mapping that holds `address` which are marked free to the kernel (the LazyFree
// line of /proc/self/smaps); -1 when there is no such mapping.
long lazyFreeKilobytes(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0, to = 0;
        // A mapping's header starts with its address range and has a space before its first colon,
        // whereas a field such as "LazyFree: 0 kB" has the colon first. The fields that follow a
        // header belong to it until the next one.
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
            // The end address lies outside the mapping, so an address equal to it belongs to the
            // next one.
            inside = from <= at && at < to;
            continue;
        }
        long kilobytes = 0;
        if (inside && std::sscanf(line.c_str(), "LazyFree: %ld kB", &kilobytes) == 1) return kilobytes;
    }
    return -1;
}

// The region released last waits for the next request as it is; once another is released after it,
// it is marked free to the kernel.
TEST(PacketAllocator, TheRegionReleasedLastIsMarkedFreeOnlyOnceAnotherFollowsIt) {
    trimPacketStorage();
    constexpr std::size_t large = std::size_t{8} << 20;
    const std::uint8_t* first = nullptr;
    {
        CableData a(large), b(large);
        // The pages have to be written to, since untouched ones have no memory behind them that
        // could be counted as free.
        std::fill(a.begin(), a.end(), std::uint8_t{1});
        std::fill(b.begin(), b.end(), std::uint8_t{2});
        // Noted before the move below, after which `a` no longer holds the buffer.
        first = a.data();
        { CableData released = std::move(a); }
        // Zero and not -1: the region is still mapped, and its pages are not marked.
        EXPECT_EQ(lazyFreeKilobytes(first), 0);
    }
    // b followed it.
    EXPECT_GT(lazyFreeKilobytes(first), 0);
    trimPacketStorage();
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
    auto packet = host->seal(Bytes{1, 2});
    EXPECT_EQ(bytesOf(viewer->open(packet)), (Bytes{1, 2}));

    // Both ends must agree on who is the Host: two "Viewers" cannot talk.
    auto confused = hostSide.channel(viewerSide.publicKey(), false);
    // Both sides took the Viewer's role, so both listen on the Host's direction and nothing that
    // one seals can be opened by the other.
    EXPECT_FALSE(confused->receiveKey() == viewer->sendKey());
}

TEST(AutomaticKeyExchange, RefusesBadPeerKeys) {
    AutomaticKeyExchange exchange;
    const std::string refusal = "Invalid automatic pairing key.";
    Bytes own(exchange.publicKey().begin(), exchange.publicKey().end());
    // Wrong lengths, a key of zeros, the exchange's own key sent back to it, and no key at all get
    // the same refusal.
    for (const Bytes& key : {Bytes(31, 5), Bytes(33, 5), Bytes(32, 0), own, Bytes{}}) {
        EXPECT_EQ(errorText([&] { exchange.channel(key, false); }), refusal) << key.size();
    }
    // A low-order point passes our checks and is refused by the library itself.
    Bytes lowOrder(32, 0);
    // The 1 gets it past the check for zeros, so the failure arrives as a `CryptoError` and not
    // with the text above.
    lowOrder[0] = 1;
    EXPECT_THROW(exchange.channel(lowOrder, true), CryptoError);
}

}  // namespace
}  // namespace morvane::link
