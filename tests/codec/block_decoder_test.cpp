/*
 * Drives BlockDecoder with packets built in memory: Packet holds the header fields and tile words,
 * its bytes method writes header, tile table and payload, and failure returns the refusal text or
 * "accepted". The decoder keeps state between packets: the last id, the picture size that partial
 * updates must match, and two storage slots used in turn. The order of calls in a test therefore
 * matters: an accepted packet moves the decoder on, while a refused one leaves the expected id as
 * it was.
 */
#include "codec/block_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/block_compression_workspace.h"
#include "codec/native/block_header.h"
#include "link/big_endian.h"
#include "link/varno_error.h"
#include "tests/codec/native/palette_tile_fixture.h"

namespace morvane::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// One colour needs 512 offset words and a 2-word record for each of 512 blocks, 1536 words.
Words flatTile(std::uint32_t colour) {
    return native::testing::paletteTileWords([colour](int, int) { return colour; });
}

// Random colours need 17 words a record, so a tile takes 512 + 512 * 17 = 9216 words.
Words noisyTile(unsigned seed) {
    std::mt19937 random(seed);
    return native::testing::paletteTileWords([&](int, int) { return static_cast<std::uint32_t>(random()); });
}

// A "QKG3" packet of a 1280 x 720 picture (10 x 12 = 120 tiles) with the given tiles' words, its
// payload in the given form (the workspace's choice when compressing).
struct Packet {
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    std::uint64_t id = 1;
    bool full = true;
    bool compress = false;
    // tiles[k] is the picture index of the tile whose words are words[k], so both lists need the
    // same length.
    std::vector<std::uint32_t> tiles;
    std::vector<Words> words;

    // Flat tiles make 120 * 1536 * 4 = 737280 bytes, below 1 MiB, so compression gives one stream.
    // Noisy ones make 4423680 bytes and take the chunk table.
    static Packet fullFrame(bool noisy) {
        Packet packet;
        for (std::uint32_t t = 0; t < 120; ++t) {
            packet.tiles.push_back(t);
            packet.words.push_back(noisy ? noisyTile(t) : flatTile(0xFF000000 | t));
        }
        return packet;
    }

    Bytes data() const {
        Bytes data;
        for (const Words& w : words) {
            // The words go out in the machine's byte order, unlike the big-endian tile table.
            const auto* start = reinterpret_cast<const std::uint8_t*>(w.data());
            data.insert(data.end(), start, start + w.size() * 4);
        }
        return data;
    }

    // flagsOut receives the payload form without the full bit, so it compares directly with the
    // payload constants.
    Bytes bytes(std::uint16_t* flagsOut = nullptr) const {
        const Bytes raw = data();
        BlockPayload payload;
        // The region points into raw, which therefore has to stay alive until append copies it
        // below.
        payload.regions.emplace_back(raw);
        BlockCompressionWorkspace workspace;
        if (compress) payload = workspace.encode(raw.data(), static_cast<std::int64_t>(raw.size()), false);
        if (flagsOut) *flagsOut = payload.flags;
        const native::QKBlockHeader header{width,
                                           height,
                                           static_cast<std::uint32_t>(tiles.size()),
                                           static_cast<std::uint32_t>(raw.size()),
                                           static_cast<std::uint32_t>(payload.byteCount()),
                                           id,
                                           static_cast<std::uint16_t>(payload.flags | (full ? 1 : 0))};
        Bytes out(native::blockHeaderBytes);
        EXPECT_EQ(native::qk_write_block_header(out.data(), out.size(), &header), 1);
        // Counts words, not bytes: after tiles of 9216 and 1536 words the third starts at 10752.
        std::uint32_t offset = 0;
        for (std::size_t k = 0; k < tiles.size(); ++k) {
            for (std::uint32_t value : {tiles[k], offset, static_cast<std::uint32_t>(words[k].size())}) {
                out.resize(out.size() + 4);
                link::writeBigEndian32(out.data() + out.size() - 4, value);
            }
            offset += static_cast<std::uint32_t>(words[k].size());
        }
        payload.append(out);
        return out;
    }
};

std::string failure(BlockDecoder& decoder, const Bytes& packet) {
    try {
        decoder.decode(packet);
    } catch (const link::VarnoError& error) {
        return error.message();
    }
    return "accepted";
}

TEST(BlockDecoder, DecodesEveryPayloadFormWithItsMetadata) {
    BlockDecoder decoder;
    std::uint64_t id = 0;
    // One decoder takes all three forms in turn, so the form may change from packet to packet
    // within a session.
    for (auto [noisy, compress, expected] :
         {std::tuple{false, false, payloadRaw}, {false, true, payloadStream}, {true, true, payloadChunked}}) {
        Packet packet = Packet::fullFrame(noisy);
        packet.id = ++id;
        packet.compress = compress;
        std::uint16_t flags = 0;
        Bytes bytes = packet.bytes(&flags);
        EXPECT_EQ(flags, expected);
        TileUpdate update = decoder.decode(bytes);
        EXPECT_EQ(update.id, id);
        EXPECT_TRUE(update.full);
        EXPECT_EQ(update.width, 1280);
        EXPECT_EQ(update.height, 720);
        ASSERT_EQ(update.indices.size(), 120u);
        EXPECT_EQ(update.indices[119], 119);
        ASSERT_TRUE(update.blockMetadata);
        ASSERT_EQ(update.blockMetadata->size(), 360u);
        const std::uint32_t tileWords = noisy ? 9216 : 1536;
        // Metadata holds index, word offset and word count for each tile. Tile 5 starts at element
        // 15 and, when flat, reads 5, 7680, 1536.
        EXPECT_EQ((*update.blockMetadata)[3 * 5], 5u);
        EXPECT_EQ((*update.blockMetadata)[3 * 5 + 1], 5 * tileWords);
        EXPECT_EQ((*update.blockMetadata)[3 * 5 + 2], tileWords);
        EXPECT_FALSE(update.textureFormat);
        const Bytes data = packet.data();
        EXPECT_EQ(Bytes(update.storage->pointer(), update.storage->pointer() + data.size()), data);
    }

    // A partial update of the same size with a mix of tile sizes.
    Packet partial;
    partial.id = ++id;
    partial.full = false;
    partial.tiles = {3, 64, 119};
    // The third tile mixes record sizes: block b has 1 + b % 4 different colours.
    partial.words = {noisyTile(1), flatTile(5), native::testing::paletteTileWords([](int b, int i) {
                         return static_cast<std::uint32_t>((b + i) % (1 + b % 4));
                     })};
    TileUpdate update = decoder.decode(partial.bytes());
    EXPECT_FALSE(update.full);
    EXPECT_EQ(update.indices, (std::vector<std::uint16_t>{3, 64, 119}));
    EXPECT_EQ((*update.blockMetadata)[7], 9216u + 1536u);
}

TEST(BlockDecoder, FollowsTheSequenceAndTheBaseline) {
    BlockDecoder decoder;
    Packet partial;
    partial.full = false;
    partial.tiles = {4};
    partial.words = {flatTile(1)};
    // Id 1 is the expected one, so only the missing baseline can refuse this packet.
    EXPECT_EQ(failure(decoder, partial.bytes()), "GPU update has no display baseline.") << "first partial";

    Packet first = Packet::fullFrame(false);
    first.id = 2;
    EXPECT_EQ(failure(decoder, first.bytes()), "Invalid GPU block packet or sequence.") << "first with id 2";
    first.id = 1;
    EXPECT_EQ(failure(decoder, first.bytes()), "accepted");
    EXPECT_EQ(failure(decoder, first.bytes()), "Invalid GPU block packet or sequence.") << "repeated id";

    partial.id = 2;
    // The id is right and a baseline exists, but for 1280 x 720; a partial update cannot change
    // the size.
    partial.width = 1920;
    partial.height = 1080;
    EXPECT_EQ(failure(decoder, partial.bytes()), "GPU update has no display baseline.") << "size change";
    partial.width = 1280;
    partial.height = 720;
    EXPECT_EQ(failure(decoder, partial.bytes()), "accepted");

    Bytes header = partial.bytes();
    header[38] = 1;
    EXPECT_EQ(failure(decoder, header), "Invalid GPU block packet or sequence.");
}

TEST(BlockDecoder, RejectsUnsafeTileWordsWithoutAdvancing) {
    BlockDecoder decoder;
    ASSERT_EQ(failure(decoder, Packet::fullFrame(false).bytes()), "accepted");

    Packet partial;
    partial.id = 2;
    partial.full = false;
    partial.tiles = {8, 9};
    partial.words = {flatTile(1), flatTile(2)};
    // Block 100 pointed at word 512 + 2 * 100 = 712 and now points at 714, the record of block
    // 101.
    partial.words[1][100] += 2;  // an offset that misses its record
    // Compressed, so the bad words only appear after expansion and the check has to run on the
    // expanded data.
    partial.compress = true;
    EXPECT_EQ(failure(decoder, partial.bytes()), "Rejected unsafe GPU block offsets or palette.");
    partial.words[1] = flatTile(2);
    partial.words[1][512 + 2 * 30] = 9;  // an unknown mode
    EXPECT_EQ(failure(decoder, partial.bytes()), "Rejected unsafe GPU block offsets or palette.");
    partial.words[1] = flatTile(2);
    EXPECT_EQ(failure(decoder, partial.bytes()), "accepted") << "the refused packets left the id at 1";
}

TEST(BlockDecoder, PassesExpansionFailuresOnAndAlternatesSlots) {
    BlockDecoder decoder;
    Packet packet = Packet::fullFrame(false);
    packet.compress = true;
    Bytes bytes = packet.bytes();
    const std::size_t payload = native::blockHeaderBytes + 12 * 120;
    bytes[payload + 4] ^= 1;  // the decoded size of the stream's first block
    EXPECT_EQ(failure(decoder, bytes), "GPU block decompression failed.");

    std::vector<std::shared_ptr<TileStorage>> storages;
    // Id 1 is still free because the failed packet did not count.
    for (std::uint64_t id = 1; id <= 3; ++id) {
        packet.id = id;
        storages.push_back(decoder.decode(packet.bytes()).storage);
    }
    // The vector still holds the first storage, yet the third update reuses it. A holder has to be
    // done with a storage before the second update after it.
    EXPECT_EQ(storages[2], storages[0]);
    EXPECT_NE(storages[1], storages[0]);
}

TEST(BlockDecoder, DamagedPacketsNeverCrash) {
    Packet packet = Packet::fullFrame(true);
    packet.compress = true;
    const Bytes good = packet.bytes();
    std::mt19937 random(13);
    for (int round = 0; round < 200; ++round) {
        Bytes damaged = good;
        // The first 2000 bytes cover the header, 1440 bytes of tile table, the chunk table and the
        // start of the first chunk.
        const std::size_t limit = round % 2 ? damaged.size() : 2000;
        for (int flips = 1 + round % 3; flips > 0; --flips)
            damaged[random() % limit] ^= static_cast<std::uint8_t>(1 + random() % 255);
        // A new decoder each round, so an earlier accepted packet cannot get this one refused for
        // a repeated id.
        BlockDecoder decoder;
        failure(decoder, damaged);
    }
}

}  // namespace
}  // namespace morvane::codec
