#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "codec/desktop_decoder.h"
#include "codec/tile_encoder.h"
#include "raw_tile_fixtures.h"

namespace morvane::codec {
namespace {

// Feeds one payload and returns the refusal text, "" when it was accepted. Any other exception
// than VarnoError fails the test (and a crash ends it).
std::string feed(DesktopDecoder& decoder, const std::vector<std::uint8_t>& payload) {
    try {
        decoder.decode(payload);
        return "";
    } catch (const link::VarnoError& error) {
        return error.message();
    }
}

// Valid packets of a small session: a full update, then partial ones, stored and compressed.
std::vector<std::vector<std::uint8_t>> sessionPackets() {
    std::vector<std::vector<std::uint8_t>> packets;
    TileEncoder encoder;
    std::vector<std::uint8_t> picture(300 * 130 * 4, 0x40);
    std::mt19937 random(5);
    for (std::uint64_t id = 1; id <= 4; ++id) {
        for (int i = 0; i < 2000; ++i)
            picture[random() % picture.size()] = static_cast<std::uint8_t>(random());
        packets.push_back(encoder.encode(picture.data(), 300 * 4, 300, 130, id)->packet);
    }
    return packets;
}

TEST(BadInput, MutatedPacketsAreRefusedWithoutHarmAndLeaveTheSequence) {
    const auto packets = sessionPackets();
    std::mt19937 random(9);
    std::set<std::string> texts;
    for (int round = 0; round < 2000; ++round) {
        DesktopDecoder decoder;
        ASSERT_EQ(feed(decoder, packets[0]), "");
        auto bad = packets[1 + random() % 3];
        switch (random() % 4) {
            case 0:  // a few bytes of the header or tile list changed
                for (int i = 1 + random() % 3; i > 0; --i)
                    bad[random() % std::min<std::size_t>(bad.size(), 40)] = random();
                break;
            case 1:  // cut short
                bad.resize(random() % bad.size());
                break;
            case 2:  // bytes appended
                bad.resize(bad.size() + 1 + random() % 40, static_cast<std::uint8_t>(random()));
                break;
            default:  // payload bytes changed
                for (int i = 1 + random() % 8; i > 0; --i)
                    bad[32 + random() % (bad.size() - 32)] = random();
                break;
        }
        const std::string text = feed(decoder, bad);
        texts.insert(text);
        if (!text.empty()) {
            // The refusal left the sequence where it was: the second update still comes next.
            ASSERT_EQ(feed(decoder, packets[1]), "") << text;
        }
    }
    // The mutations reached the header, the sequence and the stream checks.
    EXPECT_TRUE(texts.count("Invalid tile packet."));
    EXPECT_TRUE(texts.count("Tile decompression failed."));
    EXPECT_TRUE(texts.count("Frame format changed during a session."));
}

TEST(BadInput, RandomBytesAreRefused) {
    std::mt19937 random(13);
    for (int round = 0; round < 5000; ++round) {
        DesktopDecoder decoder;
        auto bytes = testing::randomBytes(random() % 200, static_cast<std::uint32_t>(round));
        // Most rounds carry a real magic, so the families' own checks are reached.
        static const char* const magics[] = {"QKT2", "QKG3", "QKBC"};
        if (round % 4 != 3 && bytes.size() >= 4) std::memcpy(bytes.data(), magics[round % 4], 4);
        EXPECT_NE(feed(decoder, bytes), "");
    }
}

}  // namespace
}  // namespace morvane::codec
