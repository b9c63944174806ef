/*
 * Checks the block compressor from both ends: encode picks a payload form (raw, one compressed
 * stream or a table of 1 MiB chunks), bytesOf joins the parts into the bytes to send, and decode
 * expands them again. The flags are not part of those bytes, so a caller has to keep them and pass
 * them to decode with both sizes. chunksOf reads the chunk table back, and failure turns a
 * VarnoError into text so that refusals can be compared.
 */
#include "codec/block_compression_workspace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "link/big_endian.h"
#include "link/varno_error.h"
#include "tests/codec/block_data_fixture.h"

namespace morvane::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Both the largest input kept as one stream and the raw size of a full chunk, so MiB + 1 bytes
// give chunks of 1048576 and 1.
constexpr std::size_t MiB = 1024 * 1024;

// The result owns its memory, so it outlives a source that a region may point into.
Bytes bytesOf(const BlockPayload& payload) {
    Bytes out;
    payload.append(out);
    EXPECT_EQ(out.size(), payload.byteCount());
    return out;
}

struct Chunk {
    std::uint32_t raw;
    std::uint32_t stored;
    // 0 is stored as is, 1 LZ4, 3 LZ4 over byte planes, 7 the same over XORed planes.
    std::uint32_t flags;
};

// The prefix is a big-endian count, then 12 bytes a chunk, so entry 1 starts at byte 16. Raw and
// stream payloads have an empty prefix and give no chunks. The count is taken as read, so the
// prefix has to hold that many entries.
std::vector<Chunk> chunksOf(const BlockPayload& payload) {
    std::vector<Chunk> chunks;
    if (payload.prefix.size() < 4) return chunks;
    const std::uint32_t n = link::readBigEndian32(payload.prefix.data());
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* entry = payload.prefix.data() + 4 + 12 * i;
        chunks.push_back({link::readBigEndian32(entry), link::readBigEndian32(entry + 4),
                          link::readBigEndian32(entry + 8)});
    }
    return chunks;
}

// Only a VarnoError becomes text; another exception passes through and fails the test.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const link::VarnoError& error) {
        return error.message();
    }
    return "no error";
}

// Requests outside the range are clamped, not refused: 0 becomes 1 and 9 becomes 4.
TEST(BlockCompressionWorkspace, WorkerCountIsOneToFour) {
    EXPECT_GE(BlockCompressionWorkspace().workers(), 1);
    EXPECT_LE(BlockCompressionWorkspace().workers(), 4);
    EXPECT_EQ(BlockCompressionWorkspace(0).workers(), 1);
    EXPECT_EQ(BlockCompressionWorkspace(3).workers(), 3);
    EXPECT_EQ(BlockCompressionWorkspace(9).workers(), 4);
}

TEST(BlockCompressionWorkspace, PicksThePayloadFormBySize) {
    BlockCompressionWorkspace workspace(4);
    const Bytes one = {7};
    BlockPayload tiny = workspace.encode(one.data(), 1, false);
    EXPECT_EQ(tiny.flags, payloadRaw);
    EXPECT_TRUE(tiny.prefix.empty());
    ASSERT_EQ(tiny.regions.size(), 1u);
    // The same address shows that a raw payload borrows the caller's bytes, so the source has to
    // outlive it.
    EXPECT_EQ(tiny.regions[0].data(), one.data());
    EXPECT_EQ(tiny.regions[0].size(), 1u);

    // One byte over the accepted maximum, so this buffer serves each size below, the refused one
    // included.
    Bytes zeros(66'355'201, 0);
    BlockPayload stream = workspace.encode(zeros.data(), MiB, false);
    EXPECT_EQ(stream.flags, payloadStream);
    EXPECT_TRUE(stream.prefix.empty());
    EXPECT_LT(stream.byteCount(), 10'000u);

    BlockPayload two = workspace.encode(zeros.data(), MiB + 1, false);
    EXPECT_EQ(two.flags, payloadChunked);
    std::vector<Chunk> chunks = chunksOf(two);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].raw, MiB);
    EXPECT_EQ(chunks[1].raw, 1u);
    EXPECT_EQ(chunks[1].flags, 0u) << "one byte does not compress";
    EXPECT_EQ(two.prefix.size(), 4u + 24u);

    BlockPayload largest = workspace.encode(zeros.data(), 66'355'200, false);
    EXPECT_EQ(largest.flags, payloadChunked);
    // 66355200 / 1048576 is about 63.3, so the last of the 64 chunks is a short one.
    EXPECT_EQ(chunksOf(largest).size(), 64u);

    EXPECT_EQ(failure([&] { workspace.encode(zeros.data(), 66'355'201, false); }),
              "Invalid block compression size.");
    EXPECT_EQ(failure([&] { workspace.encode(zeros.data(), 0, false); }), "Invalid block compression size.");
}

TEST(BlockCompressionWorkspace, ProbesForIncompressibleDataOnlyWhenAskedAndFrom64KiB) {
    BlockCompressionWorkspace workspace(1);
    Bytes random = testing::randomData(65'536, 1);
    EXPECT_EQ(workspace.encode(random.data(), 65'536, true).flags, payloadRaw);
    Bytes zeros(65'536, 0);
    EXPECT_EQ(workspace.encode(zeros.data(), 65'536, true).flags, payloadStream);

    // Noise exactly where the four samples lie, zeros elsewhere: the probe gives up on it, a full
    // attempt compresses it well.
    auto sampled = [](std::size_t count) {
        Bytes bytes(count, 0);
        // The last sample ends with the data: for 65536 bytes span is 61440 and the samples start
        // at 0, 20480, 40960 and 61440. Their 16384 noisy bytes are a quarter of the whole.
        const std::size_t span = count - 4096;
        Bytes noise = testing::randomData(4 * 4096, 2);
        const std::size_t offsets[4] = {0, span / 3, 2 * span / 3, span};
        for (std::size_t k = 0; k < 4; ++k)
            std::copy(noise.begin() + 4096 * k, noise.begin() + 4096 * (k + 1), bytes.begin() + offsets[k]);
        return bytes;
    };
    Bytes probed = sampled(65'536);
    EXPECT_EQ(workspace.encode(probed.data(), 65'536, true).flags, payloadRaw);
    EXPECT_EQ(workspace.encode(probed.data(), 65'536, false).flags, payloadStream);
    // One byte below the threshold the probe is not run even when asked, so the same layout gets
    // compressed.
    Bytes below = sampled(65'535);
    EXPECT_EQ(workspace.encode(below.data(), 65'535, true).flags, payloadStream);
}

TEST(BlockCompressionWorkspace, ChoosesAChunkFormatPerChunk) {
    Bytes data = testing::randomData(MiB, 3);  // stays as is
    Bytes zeros(MiB, 0);                       // plain LZ4
    Bytes blue = testing::blueNoiseData(MiB, 4);
    Bytes grey = testing::greyNoiseData(MiB, 5);
    data.insert(data.end(), zeros.begin(), zeros.end());
    data.insert(data.end(), blue.begin(), blue.end());
    data.insert(data.end(), grey.begin(), grey.end());
    data.resize(data.size() + 1000, 9);  // a short tail chunk is only LZ4-compressed

    BlockCompressionWorkspace workspace(4);
    BlockPayload payload = workspace.encode(data.data(), static_cast<std::int64_t>(data.size()), false);
    ASSERT_EQ(payload.flags, payloadChunked);
    std::vector<Chunk> chunks = chunksOf(payload);
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[0].flags, 0u);
    EXPECT_EQ(chunks[0].stored, MiB);
    EXPECT_EQ(payload.regions[0].data(), data.data()) << "a stored chunk is borrowed from the source";
    EXPECT_EQ(chunks[1].flags, 1u);
    EXPECT_EQ(chunks[2].flags, 3u);
    EXPECT_EQ(chunks[3].flags, 7u);
    EXPECT_EQ(chunks[4].flags, 1u);
    EXPECT_EQ(chunks[4].raw, 1000u);

    Bytes out(data.size());
    // The temporary from bytesOf lives until the whole call ends, long enough for decode to read
    // it.
    BlockCompressionWorkspace(2).decode(bytesOf(payload).data(),
                                        static_cast<std::int64_t>(payload.byteCount()),
                                        static_cast<std::int64_t>(data.size()), payload.flags, out.data());
    EXPECT_EQ(out, data);

    // A whole table of chunks that do not compress is sent raw instead.
    Bytes random = testing::randomData(3 * MiB, 6);
    // Three stored chunks plus a 40-byte table would be larger than the source.
    EXPECT_EQ(workspace.encode(random.data(), 3 * MiB, false).flags, payloadRaw);
}

TEST(BlockCompressionWorkspace, RoundTripsByteExactWithOneAndFourWorkers) {
    using Generator = Bytes (*)(std::size_t, unsigned);
    const std::vector<std::pair<const char*, Generator>> kinds = {
        {"random", testing::randomData},
        {"zero", [](std::size_t n, unsigned) { return Bytes(n, 0); }},
        {"desktop-like", testing::desktopLikeData},
        {"BC-like", testing::bcLikeData},
    };
    // 65536 is where the probe starts, MiB the last single stream, MiB + 1 a chunk of one byte
    // more. 9 MiB + 5 makes ten chunks, more than four workers can take at once.
    const std::size_t sizes[] = {1, 4097, 65'536, MiB, MiB + 1, 9 * MiB + 5};
    for (auto [name, generate] : kinds) {
        for (std::size_t size : sizes) {
            Bytes data = generate(size, static_cast<unsigned>(size));
            for (std::int64_t workers : {1, 4}) {
                BlockCompressionWorkspace encoder(workers);
                // Pairs 1 with 4 and 4 with 1, so the format must not depend on the worker count.
                BlockCompressionWorkspace decoder(5 - workers);
                for (bool skip : {false, true}) {
                    BlockPayload payload = encoder.encode(data.data(), static_cast<std::int64_t>(size), skip);
                    Bytes stored = bytesOf(payload);
                    // Raw is the fallback when compression does not pay. decode relies on this
                    // bound: it refuses a stored size above the raw size.
                    ASSERT_LE(stored.size(), size);
                    // The filler makes bytes that decode leaves unwritten stand out.
                    Bytes out(size, 0xEE);
                    decoder.decode(stored.data(), static_cast<std::int64_t>(stored.size()),
                                   static_cast<std::int64_t>(size), payload.flags, out.data());
                    ASSERT_EQ(out, data) << name << " " << size << " workers " << workers;
                }
            }
        }
    }
}

TEST(BlockCompressionWorkspace, DecodeRefusesBadPayloads) {
    BlockCompressionWorkspace workspace(4);
    Bytes data = testing::desktopLikeData(3 * MiB + 17, 7);
    const auto raw = static_cast<std::int64_t>(data.size());
    BlockPayload chunked = workspace.encode(data.data(), raw, false);
    ASSERT_EQ(chunked.flags, payloadChunked);
    const Bytes table = bytesOf(chunked);
    Bytes small = testing::desktopLikeData(100'000, 8);
    BlockPayload single = workspace.encode(small.data(), 100'000, false);
    ASSERT_EQ(single.flags, payloadStream);
    const Bytes stream = bytesOf(single);

    // One spare byte, since a case below claims raw + 1 bytes of output.
    Bytes out(data.size() + 1);
    auto decode = [&](const Bytes& payload, std::int64_t count, std::int64_t rawCount, std::uint16_t flags) {
        return failure([&] { workspace.decode(payload.data(), count, rawCount, flags, out.data()); });
    };
    const auto tableSize = static_cast<std::int64_t>(table.size());
    const auto streamSize = static_cast<std::int64_t>(stream.size());
    EXPECT_EQ(decode(table, 0, raw, 4), "Invalid block decompression size.");
    EXPECT_EQ(decode(table, tableSize, tableSize - 1, 4), "Invalid block decompression size.");
    EXPECT_EQ(decode(table, tableSize, 66'355'201, 4), "Invalid block decompression size.");
    // 6 sets both form bits, 2 for a stream and 4 for a chunk table, and a payload has just one
    // form.
    EXPECT_EQ(decode(table, tableSize, raw, 6), "Invalid block decompression size.");
    EXPECT_EQ(decode(table, tableSize, raw + 1, 4), "Invalid parallel compression chunk table.");
    EXPECT_EQ(decode(table, tableSize - 1, raw, 4), "Invalid parallel compression chunk table.");
    EXPECT_EQ(decode(stream, streamSize, 100'000, 4), "Invalid parallel compression chunk table.");
    EXPECT_EQ(decode(table, tableSize, raw, 5), "no error") << "bit 0 does not change the form";

    // Damage inside one chunk's stream: the table holds, the chunk does not expand right.
    std::vector<Chunk> chunks = chunksOf(chunked);
    // A chunk stored as is would take the flipped bits without an error, so the one to damage has
    // to be compressed.
    ASSERT_NE(chunks[1].flags, 0u);
    // Chunk data follows the table back to back, in table order.
    const std::size_t second = chunked.prefix.size() + chunks[0].stored;
    for (std::size_t at : {second + 4, second + 5, second + 8}) {
        Bytes damaged = table;
        damaged[at] ^= 0x40;  // a block header's size field
        EXPECT_EQ(decode(damaged, tableSize, raw, 4), "Parallel block decompression failed.") << at;
    }

    EXPECT_EQ(decode(stream, streamSize, 100'000, 2), "no error");
    EXPECT_EQ(decode(stream, streamSize, 100'000, 3), "no error");
    // Expansion has to yield exactly the raw size: the stream cannot fill 100001 bytes and does
    // not fit into 99999.
    EXPECT_EQ(decode(stream, streamSize, 100'001, 2), "GPU block decompression failed.");
    EXPECT_EQ(decode(stream, streamSize - 1, 100'000, 2), "GPU block decompression failed.");
    EXPECT_EQ(decode(stream, streamSize, 99'999, 2), "GPU block decompression failed.");

    EXPECT_EQ(decode(small, 100'000, 100'000, 0), "no error");
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 100'000), small);
    EXPECT_EQ(decode(small, 100'000, 100'000, 1), "no error");
    // Fewer stored than raw bytes pass the size check, but the raw form needs both to be equal.
    EXPECT_EQ(decode(small, 99'999, 100'000, 0), "Invalid raw block length.");
    EXPECT_EQ(decode(small, 99'999, 100'000, 1), "Invalid raw block length.");
}

// A damaged payload may be refused or expand to wrong bytes; both pass. A crash or an exception
// other than VarnoError fails the test.
TEST(BlockCompressionWorkspace, DamagedPayloadsNeverCrash) {
    BlockCompressionWorkspace workspace(4);
    Bytes data = testing::bcLikeData(2 * MiB + 999, 9);
    const auto raw = static_cast<std::int64_t>(data.size());
    BlockPayload payload = workspace.encode(data.data(), raw, false);
    const Bytes good = bytesOf(payload);
    std::mt19937 random(10);
    Bytes out(data.size());
    for (int round = 0; round < 200; ++round) {
        Bytes damaged = good;
        // Even rounds keep to the first 200 bytes so that the 40-byte table of three chunks is hit
        // often; flips spread over the whole payload would seldom land there.
        const std::size_t limit = round % 2 ? damaged.size() : std::min<std::size_t>(damaged.size(), 200);
        for (int flips = 1 + round % 3; flips > 0; --flips)
            damaged[random() % limit] ^= static_cast<std::uint8_t>(1 + random() % 255);
        try {
            workspace.decode(damaged.data(), static_cast<std::int64_t>(damaged.size()), raw, payload.flags,
                             out.data());
        } catch (const link::VarnoError&) {
        }
    }
}

}  // namespace
}  // namespace morvane::codec
