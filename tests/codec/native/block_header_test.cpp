/*
 * Tests the writer and the reader of the 40-byte header that opens a packet of changed tiles,
 * together with the tile table the reader checks behind it. Packets are assembled field by field
 * without the writer, so the reader can be given contradictions and the writer's output has
 * something independent to match. The refusal tests start from one valid update of two tiles and
 * spoil it, then check that the output was left untouched.
 */
#include "codec/native/block_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "link/big_endian.h"

namespace morvane::codec::native {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One table row: the tile number, then where its data starts and how long it is, both counted in
// four-byte words of the raw data.
struct Table {
    std::uint32_t tile;
    std::uint32_t offset;
    std::uint32_t words;
};

// A 1280 x 720 picture: 10 x 12 = 120 tiles.
QKBlockHeader header(std::uint32_t count, std::uint32_t rawSize, std::uint16_t kind = 0) {
    // Payload and raw size are set equal because kind 0 allows nothing else; the id is 1 because 0
    // is refused.
    return QKBlockHeader{1280, 720, count, rawSize, rawSize, 1, kind};
}

// Numbers are big-endian. The vector starts zeroed, so the bytes not set here, among them 4, 6 and
// 36 to 39, hold the 0 the reader demands.
Bytes packet(const QKBlockHeader& record, const std::vector<Table>& table) {
    Bytes out(blockHeaderBytes + 12 * table.size() + record.payload_size);
    // Written by hand so the reader is also tested against records the writer would refuse.
    out[0] = 'Q', out[1] = 'K', out[2] = 'G', out[3] = '3', out[5] = 3;
    out[7] = static_cast<std::uint8_t>(record.kind);
    link::writeBigEndian32(out.data() + 8, record.width);
    link::writeBigEndian32(out.data() + 12, record.height);
    link::writeBigEndian64(out.data() + 16, record.id);
    link::writeBigEndian32(out.data() + 24, record.count);
    link::writeBigEndian32(out.data() + 28, record.payload_size);
    link::writeBigEndian32(out.data() + 32, record.raw_size);
    for (std::size_t k = 0; k < table.size(); ++k) {
        link::writeBigEndian32(out.data() + 40 + 12 * k, table[k].tile);
        link::writeBigEndian32(out.data() + 44 + 12 * k, table[k].offset);
        link::writeBigEndian32(out.data() + 48 + 12 * k, table[k].words);
    }
    return out;
}

// The two tiles sit at the limits of a tile's size: 1536 words are 6144 bytes and 9216 words are
// 36,864 bytes. The second starts at word 1536, right where the first ends.
const std::vector<Table> twoTiles = {{3, 0, 1536}, {7, 1536, 9216}};
const std::uint32_t twoTilesRaw = (1536 + 9216) * 4;

TEST(BlockHeader, WritesAndReadsAPacket) {
    // Kind 4 may have a payload smaller than its raw size, here 100 bytes for 43,008. The id has
    // eight different bytes, so a wrong byte order would show.
    QKBlockHeader record{1280, 720, 2, twoTilesRaw, 100, 0x0102030405060708, 4};
    Bytes bytes = packet(record, twoTiles);
    // Forty bytes are enough although the record announces a payload of 100: the writer needs room
    // for the header alone. The 0xEE filling shows whether it also writes the bytes that must be
    // 0.
    Bytes written(40, 0xEE);
    ASSERT_EQ(qk_write_block_header(written.data(), written.size(), &record), 1);
    EXPECT_EQ(written, Bytes(bytes.begin(), bytes.begin() + 40));

    QKBlockHeader read{};
    ASSERT_EQ(qk_read_block_header(bytes.data(), bytes.size(), &read), 1);
    EXPECT_EQ(read.width, 1280u);
    EXPECT_EQ(read.height, 720u);
    EXPECT_EQ(read.count, 2u);
    EXPECT_EQ(read.raw_size, twoTilesRaw);
    EXPECT_EQ(read.payload_size, 100u);
    EXPECT_EQ(read.id, 0x0102030405060708u);
    EXPECT_EQ(read.kind, 4);

    // Full updates list all 120 tiles; kind 5 is a full update with a chunk table.
    std::vector<Table> all;
    for (std::uint32_t t = 0; t < 120; ++t)
        all.push_back({t, t * 1536, 1536});
    // The payload is all zeros and is accepted nevertheless, so the reader judges the header and
    // the tile table but not the chunk table inside the payload.
    Bytes full = packet(header(120, 120 * 6144, 5), all);
    EXPECT_EQ(qk_read_block_header(full.data(), full.size(), &read), 1);
}

TEST(BlockHeader, WriterRefusesBadRecordsAndWritesNothing) {
    QKBlockHeader good = header(2, twoTilesRaw);
    // Faults in the raw size move the payload size along with it, since kind 0 would otherwise be
    // refused for the difference. The payload faults switch to kind 2 for the same reason, except
    // the last, which tests that very rule.
    std::vector<std::pair<const char*, std::function<void(QKBlockHeader&)>>> faults = {
        {"width 0", [](auto& r) { r.width = 0; }},
        {"width 5121", [](auto& r) { r.width = 5121; }},
        {"height 2881", [](auto& r) { r.height = 2881; }},
        {"id 0", [](auto& r) { r.id = 0; }},
        {"kind 6", [](auto& r) { r.kind = 6; }},
        {"count 0", [](auto& r) { r.count = 0; }},
        {"count above the tile count", [](auto& r) { r.count = 121; }},
        {"full without every tile", [](auto& r) { r.kind = 1; }},
        {"raw size not a multiple of 4", [](auto& r) { r.raw_size += 2, r.payload_size += 2; }},
        {"raw size below count x 6144", [](auto& r) { r.raw_size = r.payload_size = 2 * 6144 - 4; }},
        {"raw size above count x 36,864", [](auto& r) { r.raw_size = r.payload_size = 2 * 36'864 + 4; }},
        {"payload size 0", [](auto& r) { r.payload_size = 0, r.kind = 2; }},
        {"payload above the raw size", [](auto& r) { r.payload_size = r.raw_size + 1, r.kind = 2; }},
        {"raw payload below the raw size", [](auto& r) { r.payload_size = r.raw_size - 1; }},
    };
    for (auto& [name, fault] : faults) {
        QKBlockHeader record = good;
        fault(record);
        Bytes out(40, 0xEE);
        EXPECT_EQ(qk_write_block_header(out.data(), out.size(), &record), 0) << name;
        EXPECT_EQ(out, Bytes(40, 0xEE)) << name;
    }
    Bytes out(40);
    // The record is valid here, so the refusals come from a buffer one byte short and from the
    // null pointers.
    EXPECT_EQ(qk_write_block_header(out.data(), 39, &good), 0);
    EXPECT_EQ(qk_write_block_header(nullptr, 40, &good), 0);
    EXPECT_EQ(qk_write_block_header(out.data(), 40, nullptr), 0);
}

TEST(BlockHeader, ReaderRefusesBadPackets) {
    const QKBlockHeader good = header(2, twoTilesRaw);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // Spoils the bytes of a finished valid packet.
    auto edit = [&](const char* name, std::function<void(Bytes&)> change) {
        Bytes bytes = packet(good, twoTiles);
        change(bytes);
        cases.push_back({name, bytes});
    };
    // Keeps the header valid and replaces the tile table; the raw size can be given where the
    // table calls for another.
    auto table = [&](const char* name, std::vector<Table> entries, std::uint32_t raw = twoTilesRaw) {
        cases.push_back({name, packet(header(2, raw), entries)});
    };
    table("word count 1535", {{3, 0, 1535}, {7, 1535, 9217}});
    table("word count 9217", {{3, 0, 1535}, {7, 1535, 9217}});
    // The raw size follows the words here, 10,753 x 4 = 43,012, so the total agrees and the upper
    // limit of one tile has to catch the fault.
    table("word count 9217 alone", {{3, 0, 1536}, {7, 1536, 9217}}, (1536 + 9217) * 4);
    // The second offset follows correctly from the first, 4 + 1536 = 1540, so the fault is that
    // the run does not begin at 0.
    table("first word offset 4", {{3, 4, 1536}, {7, 1540, 9216}});
    table("offset with a gap", {{3, 0, 1536}, {7, 1537, 9216}});
    table("tile numbers not increasing", {{7, 0, 1536}, {7, 1536, 9216}});
    table("tile numbers decreasing", {{7, 0, 1536}, {3, 1536, 9216}});
    // Tiles are numbered from 0, so 119 is the last valid number of 120 tiles.
    table("tile number equal to the tile count", {{3, 0, 1536}, {120, 1536, 9216}});
    // The words add up to 10,748, or 42,992 bytes, against the 43,008 in the header.
    table("raw size not 4 x the word counts", {{3, 0, 1536}, {7, 1536, 9212}});
    edit("bytes 36 to 39 not 0", [](Bytes& b) { b[39] = 1; });
    edit("kind 6", [](Bytes& b) { b[7] = 6; });
    edit("magic", [](Bytes& b) { b[3] = '2'; });
    edit("version byte 4", [](Bytes& b) { b[4] = 1; });
    edit("version byte 5", [](Bytes& b) { b[5] = 2; });
    edit("reserved byte 6", [](Bytes& b) { b[6] = 1; });
    // The id is 1, so clearing its lowest byte makes all of it 0.
    edit("id 0", [](Bytes& b) { b[23] = 0; });
    // The length must be exact: 40 for the header, 24 for the table and 43,008 of payload.
    edit("one byte longer", [](Bytes& b) { b.push_back(0); });
    edit("one byte shorter", [](Bytes& b) { b.pop_back(); });
    {
        QKBlockHeader record = good;
        record.payload_size = record.raw_size - 1;
        // The packet is built to the shortened payload size, so its length agrees and the rule for
        // kind 0 must refuse it.
        cases.push_back({"kind 0 with a payload below the raw size", packet(record, twoTiles)});
    }
    edit("shorter than a header", [](Bytes& b) { b.resize(39); });
    for (const Case& c : cases) {
        QKBlockHeader read{};
        // The packets carry id 1, so 77 survives only if the reader leaves the record alone.
        read.id = 77;
        EXPECT_EQ(qk_read_block_header(c.bytes.data(), c.bytes.size(), &read), 0) << c.name;
        EXPECT_EQ(read.id, 77u) << c.name;
    }
}

}  // namespace
}  // namespace morvane::codec::native
