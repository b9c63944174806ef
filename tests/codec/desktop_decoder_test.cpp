#include <gtest/gtest.h>

#include <cstring>

#include "codec/desktop_decoder.h"
#include "raw_tile_fixtures.h"

namespace morvane::codec {
namespace {

using testing::errorText;
using testing::everyTile;
using testing::rawTilePacket;

std::vector<std::uint8_t> fullTiles(std::uint64_t id) {
    return rawTilePacket(256, 64, id, true, everyTile(256, 64), std::vector<std::uint8_t>(2 * 32768, 3));
}

// A whole-frame packet: not a desktop update, whatever follows its magic.
std::vector<std::uint8_t> wholeFrame() {
    std::vector<std::uint8_t> packet(64, 0);
    std::memcpy(packet.data(), "QK5K", 4);
    return packet;
}

TEST(DesktopDecoder, RefusesUnknownMagicsUntilTheFirstUpdateAndAnyOtherAfterIt) {
    DesktopDecoder decoder;
    EXPECT_EQ(errorText([&] { decoder.decode(wholeFrame()); }), "Unknown desktop frame format.");
    EXPECT_EQ(errorText([&] {
                  decoder.decode(std::vector<std::uint8_t>{'Q', 'K', 'T'});
              }),
              "Unknown desktop frame format.");
    EXPECT_EQ(errorText([&] { decoder.decode(std::vector<std::uint8_t>{}); }),
              "Unknown desktop frame format.");
    EXPECT_FALSE(decoder.format().has_value());

    // A refused raw tile packet does not fix the family.
    EXPECT_EQ(errorText([&] { decoder.decode(fullTiles(2)); }), "Tile sequence is out of order.");
    EXPECT_FALSE(decoder.format().has_value());

    EXPECT_EQ(decoder.decode(fullTiles(1)).id, 1u);
    EXPECT_EQ(decoder.format(), "QKT2");
    EXPECT_EQ(errorText([&] {
                  decoder.decode(std::vector<std::uint8_t>{'Q', 'K', 'T'});
              }),
              "Frame format changed during a session.");
    EXPECT_EQ(errorText([&] { decoder.decode(wholeFrame()); }), "Frame format changed during a session.");
    auto palette = fullTiles(2);
    std::memcpy(palette.data(), "QKG3", 4);
    EXPECT_EQ(errorText([&] { decoder.decode(palette); }), "Frame format changed during a session.");
    EXPECT_EQ(errorText([&] { decoder.decode(fullTiles(3)); }), "Tile sequence is out of order.");
    EXPECT_EQ(decoder.decode(fullTiles(2)).id, 2u);
}

TEST(DesktopDecoder, RawTileUpdatesAlternateTwoStorages) {
    DesktopDecoder decoder;
    auto one = decoder.decode(fullTiles(1));
    auto two = decoder.decode(fullTiles(2));
    auto three = decoder.decode(fullTiles(3));
    EXPECT_EQ(one.storage, three.storage);
    EXPECT_NE(one.storage, two.storage);
}

}  // namespace
}  // namespace morvane::codec
