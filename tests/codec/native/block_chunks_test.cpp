/*
 * Tests the reader of the chunk table at the head of a chunked payload, and the two functions that
 * sort the bytes of a chunk into planes and back. The table tests write a count and entries
 * exactly as told, even when they contradict each other, and hand the bytes to the reader, which
 * returns the number of chunks or 0 when it refuses. The plane tests go from a nine-byte example
 * worked by hand, through round trips over awkward lengths, to the arguments that both directions
 * must refuse.
 */
#include "codec/native/block_chunks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "link/big_endian.h"

namespace morvane::codec::native {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Each chunk before the last must hold exactly this many raw bytes, so raw sizes below are written
// as multiples of it plus a rest.
constexpr std::size_t MiB = blockChunkBytes;

// One twelve-byte table row. Flags 0 goes with a stored size equal to the raw size, while flags 1
// needs a smaller one.
struct Entry {
    std::uint32_t raw;
    std::uint32_t stored;
    std::uint32_t flags;
};

// A table with the given entries followed by zero-filled stored chunks.
Bytes table(std::uint32_t count, const std::vector<Entry>& entries, std::size_t extra = 0) {
    Bytes out(4 + 12 * entries.size());
    // The count comes from the parameter and not from the number of entries, so a test can make
    // the two disagree.
    link::writeBigEndian32(out.data(), count);
    std::size_t stored = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        link::writeBigEndian32(out.data() + 4 + 12 * i, entries[i].raw);
        link::writeBigEndian32(out.data() + 8 + 12 * i, entries[i].stored);
        link::writeBigEndian32(out.data() + 12 + 12 * i, entries[i].flags);
        stored += entries[i].stored;
    }
    // The stored chunks follow the table without a gap; the extra bytes belong to no entry and
    // make the payload too long.
    out.resize(out.size() + stored + extra);
    return out;
}

// The size of the record vector is the capacity the reader is told, so a test limits the capacity
// by sizing the vector.
int read(const Bytes& bytes, std::size_t rawSize, std::vector<QKBlockChunk>& records) {
    return qk_read_block_chunks(bytes.data(), bytes.size(), rawSize, records.data(), records.size());
}

// Offsets are running sums. Raw offsets start at 0, stored offsets at the end of the table: 4 + 3
// x 12 = 40, then 40 + 1000 = 1040, then 1040 + 1 MiB.
TEST(BlockChunks, ReadsAValidTable) {
    const std::size_t raw = 2 * MiB + 5;
    Bytes bytes = table(3, {{MiB, 1000, 1}, {MiB, MiB, 0}, {5, 4, 7}});
    std::vector<QKBlockChunk> records(64);
    ASSERT_EQ(read(bytes, raw, records), 3);
    const std::uint32_t first = 4 + 36;
    EXPECT_EQ(records[0].raw_offset, 0u);
    EXPECT_EQ(records[0].stored_offset, first);
    EXPECT_EQ(records[0].stored_size, 1000u);
    EXPECT_EQ(records[1].raw_offset, MiB);
    EXPECT_EQ(records[1].stored_offset, first + 1000);
    EXPECT_EQ(records[1].flags, 0u);
    EXPECT_EQ(records[2].raw_offset, 2 * MiB);
    EXPECT_EQ(records[2].raw_size, 5u);
    EXPECT_EQ(records[2].stored_offset, first + 1000 + MiB);
    EXPECT_EQ(records[2].flags, 7u);

    // Sixty-four chunks cover the largest tile data exactly.
    const std::size_t largest = 66'355'200;
    std::vector<Entry> many(64, Entry{MiB, 100, 3});
    // The last chunk takes what 63 full ones leave: 66,355,200 - 66,060,288 = 294,912 bytes, still
    // more than its 100 stored bytes.
    many.back().raw = static_cast<std::uint32_t>(largest - 63 * MiB);
    EXPECT_EQ(read(table(64, many), largest, records), 64);
}

// Each case departs from a valid table for MiB + 10 raw bytes, which takes two chunks, or pairs a
// table with a raw size or capacity that does not fit it.
TEST(BlockChunks, RefusesBadTables) {
    const std::size_t raw = MiB + 10;
    const std::vector<Entry> good = {{MiB, 500, 1}, {10, 10, 0}};
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t raw;
        std::size_t capacity = 64;
    };
    // A single chunk is refused even where it covers the raw size exactly. In the case of the
    // wrong chunk raw size, MiB - 1 and 11 still add up to MiB + 10, so checking the sum would not
    // be enough: each chunk's own size has to be checked.
    std::vector<Case> cases = {
        {"count 1", table(1, {{MiB, 500, 1}}), MiB},
        {"count 65", table(65, std::vector<Entry>(65, Entry{MiB, 10, 1})), 66'355'200},
        {"count not ceil(raw / 1 MiB)", table(3, {{MiB, 500, 1}, {10, 10, 0}, {0, 1, 0}}), raw},
        {"flags 2", table(2, {{MiB, 500, 2}, {10, 10, 0}}), raw},
        {"flags 4", table(2, {{MiB, 500, 4}, {10, 10, 0}}), raw},
        {"flags 5", table(2, {{MiB, 500, 5}, {10, 10, 0}}), raw},
        {"flags 6", table(2, {{MiB, 500, 6}, {10, 10, 0}}), raw},
        {"flags 0 stored below raw", table(2, {{MiB, 500, 1}, {10, 9, 0}}), raw},
        {"flags 1 stored equal to raw", table(2, {{MiB, 500, 1}, {10, 10, 1}}), raw},
        {"stored size 0", table(2, {{MiB, 0, 1}, {10, 10, 0}}), raw},
        {"wrong chunk raw size", table(2, {{MiB - 1, 500, 1}, {11, 10, 1}}), raw},
        {"stray byte after the last chunk", table(2, good, 1), raw},
        {"too small a record capacity", table(2, good), raw, 1},
        {"raw size 0", table(2, good), 0},
        {"raw size above the largest tile data", table(2, good), 66'355'201},
    };
    {
        Bytes short_ = table(2, good);
        short_.pop_back();
        cases.push_back({"last chunk runs past the payload", short_, raw});
    }
    {
        Bytes truncated = table(2, good);
        // Count and two entries take 28 bytes, so a cut at 20 falls inside the second entry.
        truncated.resize(20);
        cases.push_back({"table runs past the payload", truncated, raw});
    }
    cases.push_back({"shorter than the count", Bytes{0, 0, 2}, raw});
    {
        // A stored chunk as large as its raw size, so the payload exceeds the raw data.
        cases.push_back({"payload larger than the raw size", table(2, {{MiB, MiB, 0}, {10, 10, 0}}), raw});
    }
    for (Case& c : cases) {
        // The nines reveal a write, because an accepted first record would have raw offset 0.
        std::vector<QKBlockChunk> records(c.capacity, QKBlockChunk{9, 9, 9, 9, 9});
        EXPECT_EQ(read(c.bytes, c.raw, records), 0) << c.name;
        EXPECT_EQ(records[0].raw_offset, 9u) << c.name << ": a refused table writes no record";
    }
    QKBlockChunk record{};
    // The table itself is valid, which leaves the null pointer as the ground for refusal.
    Bytes valid = table(2, good);
    EXPECT_EQ(qk_read_block_chunks(nullptr, valid.size(), raw, &record, 64), 0);
    EXPECT_EQ(qk_read_block_chunks(valid.data(), valid.size(), raw, nullptr, 64), 0);
}

// Byte k of each group of four goes to plane k, and the ninth byte, part of no full group, stays
// at the end. With the XOR switch, planes 1 and 2 are XORed with plane 0, so 0x21 becomes 0x21 ^
// 0x10 = 0x31, while plane 3 and the tail stay as they are.
TEST(BlockChunks, ShufflesNineBytesIntoPlanes) {
    const Bytes input = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98};
    Bytes plain(9), xored(9);
    ASSERT_EQ(qk_shuffle_block_bytes(input.data(), 9, plain.data(), 9, 0), 1);
    EXPECT_EQ(plain, (Bytes{0x10, 0x54, 0x21, 0x65, 0x32, 0x76, 0x43, 0x87, 0x98}));
    ASSERT_EQ(qk_shuffle_block_bytes(input.data(), 9, xored.data(), 9, 1), 1);
    EXPECT_EQ(xored,
              (Bytes{0x10, 0x54, 0x21 ^ 0x10, 0x65 ^ 0x54, 0x32 ^ 0x10, 0x76 ^ 0x54, 0x43, 0x87, 0x98}));

    Bytes back(9);
    ASSERT_EQ(qk_unshuffle_block_bytes(xored.data(), 9, back.data(), 9, 1), 1);
    EXPECT_EQ(back, input);
}

// Lengths 1 to 3 hold no full group and must come out unchanged with either switch. Length 5 has
// one group and one tail byte, 4099 is 1024 groups and three tail bytes, and 1 MiB is the largest
// length accepted.
TEST(BlockChunks, PlanesRoundTripForEveryTailLength) {
    std::mt19937 random(11);
    for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                          std::size_t{4099}, MiB}) {
        Bytes input(n);
        for (auto& b : input)
            b = static_cast<std::uint8_t>(random());
        for (int useXor : {0, 1}) {
            Bytes planes(n), back(n);
            ASSERT_EQ(qk_shuffle_block_bytes(input.data(), n, planes.data(), n, useXor), 1);
            if (n < 4) {
                EXPECT_EQ(planes, input);
            }
            ASSERT_EQ(qk_unshuffle_block_bytes(planes.data(), n, back.data(), n, useXor), 1);
            EXPECT_EQ(back, input) << n << " " << useXor;
        }
    }
}

TEST(BlockChunks, PlaneFunctionsRefuseBadArguments) {
    Bytes buffer(3 * MiB);
    std::uint8_t* a = buffer.data();
    // Starting 8 bytes beyond the first MiB keeps this range clear of a source of MiB + 1 bytes,
    // so that case is not refused for an overlap.
    std::uint8_t* b = buffer.data() + MiB + 8;
    for (auto function : {qk_shuffle_block_bytes, qk_unshuffle_block_bytes}) {
        // The ranges share a single byte, a + 15. One byte further on they only touch, and the
        // call must succeed.
        EXPECT_EQ(function(a, 16, a + 15, 16, 0), 0) << "overlapping ahead";
        EXPECT_EQ(function(a + 15, 16, a, 16, 0), 0) << "overlapping behind";
        EXPECT_EQ(function(a, 16, a + 16, 16, 0), 1) << "adjacent";
        EXPECT_EQ(function(a, 16, b, 16, 2), 0) << "xor switch 2";
        EXPECT_EQ(function(a, 0, b, 16, 0), 0) << "no bytes";
        EXPECT_EQ(function(a, MiB + 1, b, 2 * MiB, 0), 0) << "above 1 MiB";
        EXPECT_EQ(function(a, 16, b, 15, 0), 0) << "capacity below n";
        EXPECT_EQ(function(nullptr, 16, b, 16, 0), 0);
        EXPECT_EQ(function(a, 16, nullptr, 16, 0), 0);
    }
}

}  // namespace
}  // namespace morvane::codec::native
