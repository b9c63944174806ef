/*
 * Holds the parallel LZ4 decoder to the behaviour of the serial one. Nearly every test passes its
 * stream to decodeBoth, which runs both decoders and compares the returned sizes, the decoded
 * bytes and the guard after the output. Streams come from the serial encoder, the parallel encoder
 * or the fixture helpers. Sizes are expressed in the decoder's own group and threshold constants,
 * so the cases keep hitting the same boundaries when those change.
 */
#include "platform/compression/parallel_lz4_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/compression/lz4_stream.h"
#include "platform/compression/parallel_lz4_encoder.h"
#include "tests/platform/compression/lz4_fixtures.h"

namespace morvane::platform::compression {
namespace {

using namespace testing;

constexpr std::size_t group = ParallelLz4Decoder::groupBytes;
constexpr std::size_t parallelFrom = ParallelLz4Decoder::parallelFrom;
constexpr std::size_t block = Lz4Stream::blockInput;

// The extra room covers block headers and the end marker even when the source does not shrink. A
// stream that did not fit would come back empty.
Bytes linkedStream(const Bytes& source) {
    Bytes stream(source.size() + source.size() / 64 + 1024);
    stream.resize(Lz4Stream::encode(stream.data(), stream.size(), source.data(), source.size()));
    return stream;
}

// Encoding takes two steps: compress returns the final size, and write then fills a buffer of that
// size. The encoder and its scratch stay alive until write has finished.
Bytes parallelStream(const Bytes& source) {
    ParallelLz4Encoder encoder;
    Bytes scratch(ParallelLz4Encoder::scratchBytes(source.size()));
    const std::size_t size = encoder.compress(source.data(), source.size(), scratch.data(), scratch.size(),
                                              2 * source.size() + 64);
    Bytes stream(size);
    encoder.write(stream.data());
    return stream;
}

// Decodes with both decoders into outputs of `capacity` bytes followed by a guard, checks that
// they agree, the parallel one leaves the guard alone, and returns the parallel result.
std::size_t decodeBoth(const Bytes& stream, std::size_t capacity, Bytes* decoded = nullptr) {
    constexpr std::size_t guard = 64;
    Bytes serial(capacity + guard, 0xEE), parallel(capacity + guard, 0xEE);
    // The serial result is the reference, for refusals as well as for successes.
    const std::size_t expected = Lz4Stream::decode(serial.data(), capacity, stream.data(), stream.size());
    ParallelLz4Decoder decoder;
    const std::size_t got = decoder.decode(parallel.data(), capacity, stream.data(), stream.size());
    EXPECT_EQ(got, expected);
    for (std::size_t i = capacity; i < parallel.size(); ++i) {
        EXPECT_EQ(parallel[i], 0xEE) << "written past the capacity at " << i;
        // One report is enough; a long overrun would otherwise repeat the message for each guard
        // byte.
        if (parallel[i] != 0xEE) break;
    }
    // Output is compared only after both decoders succeed, so what a refused stream leaves in the
    // buffer is not fixed.
    if (got > 0 && got == expected) {
        EXPECT_TRUE(std::memcmp(serial.data(), parallel.data(), got) == 0) << "outputs differ";
    }
    if (decoded != nullptr) decoded->assign(parallel.begin(), parallel.begin() + static_cast<long>(got));
    return got;
}

// Desktop-like data: long flat stretches and repeated rows with noisy patches in between.
Bytes pictureLike(std::size_t count) {
    Bytes bytes = mixedBytes(count, 11);
    Bytes noise = randomBytes(count, 12);
    for (std::size_t i = 0; i < count; ++i) {
        // The fourth of every seven 40,000-byte stretches becomes noise.
        if ((i / 40'000) % 7 == 3) bytes[i] = noise[i];
        // This runs second, so flat data wins where the two overlap: at 130,000 the first test
        // gives 3 and this one gives 1, and the byte ends as 0x40.
        if ((i / 90'000) % 5 == 1) bytes[i] = 0x40;
    }
    return bytes;
}

// The sizes fall below, just under, exactly at and well above the point where parallel decoding
// starts. One ends in a partial group and one in a full group.
TEST(ParallelLz4Decoder, ReadsTheStreamsOfBothEncoders) {
    for (std::size_t count :
         {std::size_t{1000}, parallelFrom - 1, parallelFrom, parallelFrom + 5 * group + 12'345, 23 * group}) {
        const Bytes source = pictureLike(count);
        for (const Bytes& stream : {linkedStream(source), parallelStream(source)}) {
            ASSERT_GT(stream.size(), 0u);
            Bytes decoded;
            ASSERT_EQ(decodeBoth(stream, count, &decoded), count) << count;
            EXPECT_EQ(decoded, source) << count;
        }
    }
}

TEST(ParallelLz4Decoder, ReadsStoredStreamsAndZeroSizeBlocks) {
    const Bytes noise = randomBytes(parallelFrom + 3 * group + 100, 5);
    for (const Bytes& stream : {linkedStream(noise), parallelStream(noise)}) {
        // Confirms that the noise really travelled as a stored block; otherwise the test would
        // exercise the wrong path.
        ASSERT_EQ(stream[3], '-');
        Bytes decoded;
        ASSERT_EQ(decodeBoth(stream, noise.size(), &decoded), noise.size());
        EXPECT_EQ(decoded, noise);
    }

    // Empty blocks at the start, at a group boundary (where one opens a group) and at the end.
    const Bytes part = randomBytes(parallelFrom / 2, 6);
    Bytes stream;
    stored(stream, "");
    compressed(stream, 0, {0x00});
    stored(stream, part);
    stored(stream, "");
    compressed(stream, 0, {0x00});
    stored(stream, part);
    stored(stream, "");
    end(stream);
    Bytes expected = part;
    expected.insert(expected.end(), part.begin(), part.end());
    Bytes decoded;
    ASSERT_EQ(decodeBoth(stream, expected.size(), &decoded), expected.size());
    EXPECT_EQ(decoded, expected);
}

TEST(ParallelLz4Decoder, FinishesBlocksThatReachBeforeTheirGroup) {
    // Each case puts a block that copies from before its group's output somewhere in the group:
    // first, after a small block, after an empty one, and almost a window into the group.
    struct Case {
        const char* name;
        std::vector<std::size_t> lead;  // stored block sizes ahead of the copy in the group
        std::uint16_t distance;
    };
    // In each case the copy starts before its group. In the last, the lead is 65,536 - 100 =
    // 65,436 bytes and the distance 65,535, so the copy starts 99 bytes ahead of the group.
    const std::vector<Case> cases = {
        {"group starts with the copy", {}, 16},
        {"copy after a small block", {8}, 1000},
        {"copy after an empty block", {0}, 40},
        {"copy past a window of stored output", {block - 100}, 65'535},
    };
    for (const Case& c : cases) {
        // The head is cut into full blocks, so parallelFrom has to be a multiple of the block
        // size. It is stored, which leaves the copies below as the only dependencies.
        const Bytes head = mixedBytes(parallelFrom, 8);
        Bytes stream;
        for (std::size_t at = 0; at < head.size(); at += block)
            stored(stream,
                   Bytes(head.begin() + static_cast<long>(at), head.begin() + static_cast<long>(at + block)));
        Bytes expected = head;
        // Stored lead blocks push the copy further into the group and are added to the expected
        // output as they are.
        for (std::size_t size : c.lead) {
            const Bytes lead = randomBytes(size, 9);
            stored(stream, lead);
            expected.insert(expected.end(), lead.begin(), lead.end());
        }
        compressed(stream, 21, copyBack(c.distance));
        // Taken before the loop appends anything, so it stays the fixed start of the copied bytes.
        const std::size_t from = expected.size() - c.distance;
        for (std::size_t i = 0; i < 16; ++i)
            expected.push_back(expected[from + i]);
        append(expected, "vwxyz");
        // A further block that copies from the copy's output, so it waits for the copy as well.
        compressed(stream, 21, copyBack(21));
        // The output grows with each push, so the same distance of 21 walks forward through the
        // first 16 bytes of the block before.
        for (std::size_t i = 0; i < 16; ++i)
            expected.push_back(expected[expected.size() - 21]);
        append(expected, "vwxyz");
        end(stream);

        Bytes decoded;
        ASSERT_EQ(decodeBoth(stream, expected.size(), &decoded), expected.size()) << c.name;
        EXPECT_EQ(decoded, expected) << c.name;
    }
}

// Reads a little-endian header field; the caller must make sure that four bytes exist at the
// offset.
std::uint32_t get32(const Bytes& stream, std::size_t at) {
    return static_cast<std::uint32_t>(stream[at]) | static_cast<std::uint32_t>(stream[at + 1]) << 8 |
           static_cast<std::uint32_t>(stream[at + 2]) << 16 |
           static_cast<std::uint32_t>(stream[at + 3]) << 24;
}
// Overwrites a field in place, so the stream keeps its length and later offsets stay valid.
void put32(Bytes& stream, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        stream[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Offsets of the block headers of a well-formed stream.
std::vector<std::size_t> headers(const Bytes& stream) {
    std::vector<std::size_t> offsets;
    // A stored block has an 8-byte header with its size at offset 4; a compressed one has 12 bytes
    // with its data size at offset 8. A stored block of 5 bytes thus moves the offset by 13. The
    // walk ends at the end marker, so the stream must have one.
    for (std::size_t at = 0; stream[at + 3] != '$';) {
        offsets.push_back(at);
        at += stream[at + 3] == '-' ? 8 + get32(stream, at + 4) : 12 + get32(stream, at + 8);
    }
    return offsets;
}

TEST(ParallelLz4Decoder, RefusesMalformedStreamsAsTheSerialDecoderDoes) {
    const Bytes source = pictureLike(36 * group + 777);
    for (const Bytes& valid : {linkedStream(source), parallelStream(source)}) {
        const std::vector<std::size_t> at = headers(valid);
        ASSERT_GT(at.size(), 40u);
        // A compressed block well inside the stream, past the first groups.
        std::size_t victim = 0;
        // Takes the first compressed block from the middle onwards. Zero can mean "not found",
        // because the block at offset 0 is not in that half.
        for (std::size_t i = at.size() / 2; i < at.size() && victim == 0; ++i)
            if (valid[at[i] + 3] == '1') victim = at[i];
        ASSERT_GT(victim, 0u);

        struct Case {
            std::string name;
            Bytes stream;
            std::size_t capacity;
            bool refused;
        };
        std::vector<Case> cases;
        // Each case changes a fresh copy of the valid stream, so the changes do not add up.
        auto changed = [&](const std::string& name, auto change, std::size_t capacity, bool refused) {
            Bytes s = valid;
            change(s);
            cases.push_back({name, s, capacity, refused});
        };
        const std::size_t size = source.size();
        // Seven bytes keep the magic and three of the four bytes of the expanded size.
        changed(
            "truncated header", [&](Bytes& s) { s.resize(victim + 7); }, size, true);
        // Forty bytes keep the 12-byte header and 28 bytes of data.
        changed(
            "truncated block", [&](Bytes& s) { s.resize(victim + 40); }, size, true);
        changed(
            "truncated block before an end marker",
            [&](Bytes& s) {
                // Here the stream does end in a marker, so its last bytes alone cannot prove it
                // complete.
                s.resize(victim + 40);
                end(s);
            },
            size, true);
        changed(
            "unknown magic", [&](Bytes& s) { s[victim + 3] = '2'; }, size, true);
        changed(
            "missing end marker", [&](Bytes& s) { s.resize(s.size() - 4); }, size, true);
        // Offset 4 holds the expanded size; the block data stays as it was and now yields one byte
        // too many.
        changed(
            "block expands past its stated size",
            [&](Bytes& s) { put32(s, victim + 4, get32(s, victim + 4) - 1); }, size, true);
        // The capacity grows by one as well, so the wrong size is the reason for the refusal and
        // not a lack of room.
        changed(
            "block expands short of its stated size",
            [&](Bytes& s) { put32(s, victim + 4, get32(s, victim + 4) + 1); }, size + 1, true);
        // The data starts at offset 12, so these are the block's first token and the byte after
        // it.
        changed(
            "damaged block data",
            [&](Bytes& s) {
                s[victim + 12] ^= 0xFF;
                s[victim + 13] ^= 0xFF;
            },
            size, true);
        changed(
            "expands past the capacity", [](Bytes&) {}, size - 1, true);
        // Capacity is a limit and not an expected size: a shorter stream is accepted and its real
        // size returned.
        changed(
            "total shorter than the capacity", [](Bytes&) {}, size + 1, false);
        changed(
            "bytes after the end marker", [](Bytes& s) { append(s, "bv41 never read"); }, size, false);

        for (const Case& c : cases) {
            // The two decoders are compared inside the call; the checks below also rule out both
            // being wrong in the same way.
            const std::size_t got = decodeBoth(c.stream, c.capacity);
            if (c.refused) {
                EXPECT_EQ(got, 0u) << c.name;
            } else {
                EXPECT_EQ(got, size) << c.name;
            }
        }
    }
}

// Random damage has no known outcome, so the test asks only that both decoders agree on size and
// content. The fixed seed repeats the same damage on each run.
TEST(ParallelLz4Decoder, AgreesWithTheSerialDecoderOnDamagedStreams) {
    const Bytes source = pictureLike(16 * group);
    const Bytes stream = linkedStream(source);
    std::mt19937 random(21);
    for (int round = 0; round < 60; ++round) {
        Bytes damaged = stream;
        for (int flips = 1 + round % 3; flips > 0; --flips)
            damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        // The returned size is not needed, since the checks happen inside the call.
        decodeBoth(damaged, source.size());
    }
}

TEST(ParallelLz4Decoder, ServesOneCallerAfterAnotherWithTheSameTables) {
    ParallelLz4Decoder decoder;
    const Bytes large = pictureLike(24 * group), small = pictureLike(3000);
    Bytes output(large.size());
    // A small picture between two large ones would show tables that are left over from the
    // previous call or not grown again.
    for (const Bytes* source : {&large, &small, &large}) {
        const Bytes stream = linkedStream(*source);
        ASSERT_EQ(decoder.decode(output.data(), source->size(), stream.data(), stream.size()),
                  source->size());
        EXPECT_TRUE(std::memcmp(output.data(), source->data(), source->size()) == 0);
    }
    // The input is unencoded picture data and the output is null; after its earlier successes the
    // decoder must still return 0.
    EXPECT_EQ(decoder.decode(nullptr, large.size(), large.data(), large.size()), 0u);
}

}  // namespace
}  // namespace morvane::platform::compression
