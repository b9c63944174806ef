/*
 * Runs packets of block-compressed tiles through the decoder and checks the resulting update, the
 * exact refusal texts and the state kept between packets. Frame describes a packet, compresses
 * made-up block data and has TexturePacket assemble it; a test then alters fields or bytes and
 * passes the result to failure(). Order matters within a decoder: ids start at 1 and rise by one,
 * and a partial update needs an accepted full one of the same size and format before it. A refused
 * packet must leave that state as it was.
 */
#include "codec/texture_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/block_compression_workspace.h"
#include "codec/texture_packet.h"
#include "link/big_endian.h"
#include "link/varno_error.h"
#include "tests/codec/block_data_fixture.h"

namespace morvane::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Tiles = std::vector<std::uint16_t>;

Tiles allTiles(std::uint16_t count) {
    Tiles tiles(count);
    for (std::uint16_t t = 0; t < count; ++t)
        tiles[t] = t;
    return tiles;
}

// A 1920 x 1080 picture has 15 x 17 = 255 tiles.
struct Frame {
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::uint64_t id = 1;
    bool full = true;
    DesktopTextureFormat format = DesktopTextureFormat::bc7;
    Tiles tiles = allTiles(255);
    std::uint16_t flags = payloadChunked;  // what the payload should come out as, when it can

    // Seeding with the id makes the data repeatable for a given frame, while frames with other ids
    // get other seeds.
    Bytes blocks() const {
        return testing::bcLikeData(tiles.size() * static_cast<std::size_t>(tileBytes(format)),
                                   static_cast<unsigned>(id));
    }
    Bytes packet(const Bytes& data) const {
        BlockCompressionWorkspace workspace;
        BlockPayload payload;
        if (flags == payloadRaw) {
            payload.regions.emplace_back(data);
        } else {
            // The encoder picks the payload form itself, so a test has to choose a tile count that
            // leads to the form it wants; the expectation below reports a wrong choice.
            payload = workspace.encode(data.data(), static_cast<std::int64_t>(data.size()), false);
            EXPECT_EQ(payload.flags, flags);
        }
        return TexturePacket::make(width, height, id, full, format, tiles,
                                   static_cast<std::uint32_t>(data.size()), payload);
    }
    Bytes packet() const { return packet(blocks()); }
};

// Returns the refusal text, or "accepted". An accepted packet moves the decoder on to the next id,
// so calling this twice with one packet gives different answers. Exceptions of other types pass
// through and fail the test.
std::string failure(TextureDecoder& decoder, const Bytes& packet) {
    try {
        decoder.decode(packet);
    } catch (const link::VarnoError& error) {
        return error.message();
    }
    return "accepted";
}

TEST(TextureDecoder, ExpandsEveryPayloadFormIntoTheUpdate) {
    TextureDecoder decoder;
    // The chunked form has to come first: it is the full update that the two partial ones build
    // on.
    for (std::uint16_t flags : {payloadChunked, payloadStream, payloadRaw}) {
        Frame frame;
        frame.id = flags == payloadChunked ? 1 : flags == payloadStream ? 2 : 3;
        frame.flags = flags;
        frame.full = flags == payloadChunked;
        // One BC7 tile is 8 KiB: a few fit one stream, all 255 need a chunk table.
        if (!frame.full) frame.tiles = flags == payloadStream ? Tiles{0, 1, 2, 50, 119} : Tiles{7};
        Bytes data = frame.blocks();
        TileUpdate update = decoder.decode(frame.packet(data));
        EXPECT_EQ(update.id, frame.id);
        EXPECT_EQ(update.width, 1920);
        EXPECT_EQ(update.height, 1080);
        EXPECT_EQ(update.full, frame.full);
        EXPECT_EQ(update.indices, frame.tiles);
        EXPECT_EQ(update.textureFormat, DesktopTextureFormat::bc7);
        EXPECT_FALSE(update.blockMetadata);
        // The storage may be larger than this update needs, so only its first data.size() bytes
        // are compared.
        ASSERT_GE(update.storage->capacity(), static_cast<std::int64_t>(data.size()));
        EXPECT_EQ(Bytes(update.storage->pointer(), update.storage->pointer() + data.size()), data);
    }
}

TEST(TextureDecoder, RefusesBadHeadersWithTheirTexts) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        const char* text;
    };
    const char* header = "Invalid BC frame header.";
    const char* sequence = "Invalid BC size or frame sequence.";
    const char* baseline = "BC frame has no valid texture baseline.";
    // Rows change single fields of a good packet. Widths 1282 and 722 high are not multiples of 4,
    // whereas 5124 is, so that row does not rest on alignment. Tile numbers start at byte 40 with
    // two bytes each: writing 5 into entry 6 repeats entry 5, and 255 in the last entry equals the
    // tile count.
    const std::vector<Case> cases = {
        {"41 bytes", [](Bytes& b) { b.resize(41); }, "Truncated BC frame."},
        {"magic", [](Bytes& b) { b[1] = 'X'; }, header},
        {"version", [](Bytes& b) { b[4] = 2; }, header},
        {"format 2", [](Bytes& b) { b[5] = 2; }, header},
        {"flags 1", [](Bytes& b) { b[6] = 1; }, header},
        {"flags 3", [](Bytes& b) { b[6] = 3; }, header},
        {"full 2", [](Bytes& b) { b[7] = 2; }, header},
        {"reserved", [](Bytes& b) { b[38] = 1; }, header},
        {"width 1282", [](Bytes& b) { link::writeBigEndian32(b.data() + 8, 1282); }, sequence},
        {"height 722", [](Bytes& b) { link::writeBigEndian32(b.data() + 12, 722); }, sequence},
        {"width 5124", [](Bytes& b) { link::writeBigEndian32(b.data() + 8, 5124); }, sequence},
        {"id 2", [](Bytes& b) { b[23] = 2; }, sequence},
        {"id 0", [](Bytes& b) { b[23] = 0; }, sequence},
        {"count 0", [](Bytes& b) { link::writeBigEndian32(b.data() + 24, 0); }, baseline},
        {"raw size of BC7 for BC1", [](Bytes& b) { b[5] = 1; }, baseline},
        {"payload size 0", [](Bytes& b) { link::writeBigEndian32(b.data() + 32, 0); }, baseline},
        {"one byte longer", [](Bytes& b) { b.push_back(0); }, baseline},
        {"one byte shorter", [](Bytes& b) { b.pop_back(); }, baseline},
        {"tile numbers 5, 5", [](Bytes& b) { b[40 + 2 * 6 + 1] = 5; }, "Invalid BC tile order."},
        {"tile number at the tile count", [](Bytes& b) { b[40 + 2 * 254 + 1] = 255; },
         "Invalid BC tile order."},
    };
    const Bytes good = Frame().packet();
    for (const Case& c : cases) {
        Bytes packet = good;
        c.change(packet);
        // Each case needs a new decoder, because the good packet accepted at the end of a case
        // uses up id 1.
        TextureDecoder decoder;
        EXPECT_EQ(failure(decoder, packet), c.text) << c.name;
        // Nothing was committed: the untouched packet with id 1 is still the one expected.
        EXPECT_EQ(failure(decoder, good), "accepted") << c.name;
    }

    Bytes bad = good;
    // 42 bytes hold the 40-byte header and one tile number. The answer must be about the header,
    // not about truncation, which starts at 41 bytes.
    bad.resize(42);
    bad[0] = 'X';
    TextureDecoder decoder;
    EXPECT_EQ(failure(decoder, bad), header) << "42 bytes are enough to read the header";
}

TEST(TextureDecoder, FollowsTheSequenceAndTheBaseline) {
    TextureDecoder decoder;
    Frame partial;
    partial.full = false;
    partial.tiles = {4};
    partial.flags = payloadStream;
    EXPECT_EQ(failure(decoder, partial.packet()), "BC frame has no valid texture baseline.")
        << "first partial";

    Frame first;
    first.flags = payloadChunked;
    Frame notAll = first;
    // 254 of 255 tiles are still listed in order, so what fails is the claim to be a full update.
    notAll.tiles.pop_back();
    notAll.flags = payloadChunked;
    EXPECT_EQ(failure(decoder, notAll.packet()), "BC frame has no valid texture baseline.")
        << "full, not all";
    EXPECT_EQ(failure(decoder, first.packet()), "accepted");

    // Tile 4 exists in both formats and sizes tried here, so these two refusals come from the
    // mismatch with the accepted frame. Both use id 2, since a refusal does not consume it.
    Frame bc1 = partial;
    bc1.id = 2;
    bc1.format = DesktopTextureFormat::bc1;
    EXPECT_EQ(failure(decoder, bc1.packet()), "BC frame has no valid texture baseline.") << "format change";
    Frame resized = partial;
    resized.id = 2;
    resized.width = 1280;
    resized.height = 720;
    EXPECT_EQ(failure(decoder, resized.packet()), "BC frame has no valid texture baseline.") << "size change";

    Frame fullBC1 = first;
    fullBC1.id = 2;
    fullBC1.format = DesktopTextureFormat::bc1;
    fullBC1.flags = payloadStream;  // 255 BC1 tiles are just below 1 MiB
    // A full update may change the format, as it replaces every tile and becomes the new baseline.
    TileUpdate update = decoder.decode(fullBC1.packet());
    EXPECT_EQ(update.textureFormat, DesktopTextureFormat::bc1);
    bc1.id = 3;
    EXPECT_EQ(failure(decoder, bc1.packet()), "accepted");
    EXPECT_EQ(failure(decoder, bc1.packet()), "Invalid BC size or frame sequence.") << "repeated id";
}

TEST(TextureDecoder, AlternatesTwoUploadSlots) {
    TextureDecoder decoder;
    Frame frame;
    frame.flags = payloadChunked;
    // Holding all three pointers keeps the storages alive, so an equal address means the slot was
    // reused and not that freed memory was handed out again. It also means an update's bytes last
    // only until the second decode after it.
    std::vector<std::shared_ptr<TileStorage>> storages;
    for (std::uint64_t id = 1; id <= 3; ++id) {
        frame.id = id;
        storages.push_back(decoder.decode(frame.packet()).storage);
    }
    EXPECT_EQ(storages[2], storages[0]);
    EXPECT_NE(storages[1], storages[0]);
}

TEST(TextureDecoder, PassesExpansionFailuresOn) {
    Frame frame;
    frame.flags = payloadRaw;
    frame.full = false;
    frame.tiles = {0, 1};
    TextureDecoder decoder;
    ASSERT_EQ(failure(decoder, Frame().packet()), "accepted");
    frame.id = 2;
    Bytes short_ = frame.packet();
    // The size field and the real length both shrink by one, to 16383, so the header checks still
    // agree and the refusal comes from the expansion step.
    link::writeBigEndian32(short_.data() + 32, 2 * 8192 - 1);  // a raw payload below the raw size
    short_.pop_back();
    EXPECT_EQ(failure(decoder, short_), "Invalid raw block length.");

    frame.flags = payloadStream;
    Bytes stream = frame.packet();
    // The payload starts after the 40-byte header and 4 bytes for two tile numbers; the changed
    // byte lies 4 bytes into it.
    stream[40 + 4 + 4] ^= 0x55;  // the decoded size of the stream's first block
    EXPECT_EQ(failure(decoder, stream), "GPU block decompression failed.");
    frame.flags = payloadRaw;
    EXPECT_EQ(failure(decoder, frame.packet()), "accepted") << "the failed packet's id is still expected";
}

TEST(TextureDecoder, DamagedPacketsNeverCrash) {
    const Bytes good = Frame().packet();
    std::mt19937 random(12);
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = good;
        // Header and tile numbers take 40 + 2 x 255 = 550 bytes, so a limit of 400 keeps even
        // rounds within them, while odd rounds mostly hit the payload.
        const std::size_t limit = round % 2 ? damaged.size() : 400;
        // One to three bytes are changed. The XOR value runs from 1 to 255 and is never 0, so each
        // step really alters its byte.
        for (int flips = 1 + round % 3; flips > 0; --flips)
            damaged[random() % limit] ^= static_cast<std::uint8_t>(1 + random() % 255);
        if (round % 5 == 0) damaged.resize(random() % damaged.size());
        TextureDecoder decoder;
        // The answer is ignored because damage may go unnoticed; the test asks only that decoding
        // returns or throws a VarnoError.
        failure(decoder, damaged);
    }
}

}  // namespace
}  // namespace morvane::codec
