/*
 * Tests the serial LZ4 stream coder in both directions. Round trips cover block sizes and links
 * between blocks, while hand-built streams fix what the decoder accepts and refuses. Both
 * directions report failure as a size of 0, so a refused stream and an encoding that does not fit
 * look alike to the caller. Buffers with guard bytes show that a failed decode stays inside its
 * capacity.
 */
#include "platform/compression/lz4_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/compression/lz4_fixtures.h"

namespace morvane::platform::compression {
namespace {

using namespace testing;

// Returns an empty vector when the encoder reports that the stream does not fit.
Bytes encode(const Bytes& source, std::size_t capacity) {
    Bytes stream(capacity);
    std::size_t size = Lz4Stream::encode(stream.data(), stream.size(), source.data(), source.size());
    stream.resize(size);
    return stream;
}

// The size of output is the capacity, so callers must size it before the call.
std::size_t decode(const Bytes& stream, Bytes& output) {
    return Lz4Stream::decode(output.data(), output.size(), stream.data(), stream.size());
}

TEST(Lz4Stream, RoundTripsAcrossBlockBoundaries) {
    const std::size_t block = Lz4Stream::blockInput;
    // The sizes sit on either side of one block, and the last one ends in a partial sixth block.
    for (std::size_t count : {std::size_t{1}, std::size_t{7}, block - 1, block, block + 1, 5 * block + 333}) {
        for (const Bytes& source : {randomBytes(count, 1), mixedBytes(count, 2), Bytes(count, 0)}) {
            // Room for every block stored plus headers, so even random data fits.
            Bytes stream = encode(source, count + (count / block + 1) * 8 + 4);
            ASSERT_GT(stream.size(), 0u) << count;
            EXPECT_EQ(text(stream, 4).substr(0, 3), "bv4");
            EXPECT_EQ(text(Bytes(stream.end() - 4, stream.end()), 4), "bv4$");
            Bytes output(count);
            ASSERT_EQ(decode(stream, output), count);
            EXPECT_EQ(output, source);
        }
    }
}

TEST(Lz4Stream, LinksBlocksSoALaterBlockCopiesFromAnEarlierOne) {
    // Random data cannot shrink on its own, so the first block travels stored; the repeat in the
    // second block compresses only by reaching back into the first, 65,535 bytes back.
    Bytes half = randomBytes(Lz4Stream::blockInput, 3);
    Bytes source = half;
    // Leaving out the first byte makes the repeat lie one byte less than a block back: 65,536 - 1
    // = 65,535, the largest distance an LZ4 copy can express.
    source.insert(source.end(), half.begin() + 1, half.end());
    // One byte more brings the source back to exactly two full blocks.
    source.push_back(0);
    Bytes stream = encode(source, source.size() * 2);
    ASSERT_GT(stream.size(), 0u);
    EXPECT_EQ(text(stream, 4), "bv4-");
    // The second header follows the 8-byte header of the stored block and its raw content.
    const std::size_t second = 8 + Lz4Stream::blockInput;
    EXPECT_EQ(text(Bytes(stream.begin() + second, stream.begin() + second + 4), 4), "bv41");
    // The whole repeat has to cost less than 1,024 bytes, headers included, which is possible only
    // if it was found in the first block.
    EXPECT_LT(stream.size(), half.size() + 1024);
    Bytes output(source.size());
    ASSERT_EQ(decode(stream, output), source.size());
    EXPECT_EQ(output, source);
}

TEST(Lz4Stream, EncodeReportsZeroWhenTheStreamDoesNotFit) {
    Bytes source = randomBytes(100'000, 4);
    Bytes exact = encode(source, 200'000);
    ASSERT_GT(exact.size(), 0u);
    // A destination of exactly the needed size must be enough.
    EXPECT_EQ(encode(source, exact.size()).size(), exact.size());
    // One byte short, short by the whole 4-byte end marker, smaller than any marker, and empty.
    // The buffer is one byte larger than the stated capacity so that its pointer is valid even for
    // 0.
    for (std::size_t capacity : {exact.size() - 1, exact.size() - 4, std::size_t{3}, std::size_t{0}})
        EXPECT_EQ(Lz4Stream::encode(Bytes(capacity + 1).data(), capacity, source.data(), source.size()), 0u);

    // A compressible block near the end of a tight destination goes through the spill area.
    Bytes zeros(3 * Lz4Stream::blockInput, 0);
    Bytes small = encode(zeros, zeros.size());
    ASSERT_GT(small.size(), 0u);
    // With no spare room the stream must still be identical, not merely small enough.
    EXPECT_EQ(encode(zeros, small.size()), small);
}

TEST(Lz4Stream, EncodeGivesTheSameStreamWithOrWithoutScratch) {
    Bytes source = mixedBytes(300'000, 5);
    // The 16 spare bytes leave room for the start to move by one.
    Bytes scratch(Lz4Stream::encodeScratchSize() + 16);
    // Aligned and deliberately misaligned scratch both give the same stream as no scratch.
    Bytes expected = encode(source, source.size());
    for (std::size_t shift : {0, 1}) {
        Bytes stream(source.size());
        std::size_t size = Lz4Stream::encode(stream.data(), stream.size(), source.data(), source.size(),
                                             scratch.data() + shift);
        stream.resize(size);
        EXPECT_EQ(stream, expected);
    }
}

TEST(Lz4Stream, DecodesAStoredBlockFollowedByACompressedBlockThatCopiesFromIt) {
    Bytes stream;
    stored(stream, "ABCDEFGHIJKLMNOP");
    // The copy starts 16 bytes back, which is the first byte of the stored block. It yields 16 + 5
    // = 21 bytes, so the total is 37.
    compressed(stream, 21, copyBack16);
    end(stream);
    Bytes output(37);
    ASSERT_EQ(decode(stream, output), 37u);
    EXPECT_EQ(text(output, 37), "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOPvwxyz");
}

TEST(Lz4Stream, AcceptsZeroSizeBlocksAndIgnoresWhatFollowsTheEnd) {
    Bytes stream;
    stored(stream, "abc");
    stored(stream, "");
    compressed(stream, 0, {0x00});  // the empty LZ4 block
    stored(stream, "def");
    end(stream);
    // The decoder stops at the end marker, so this tail must not count as a bad block.
    append(stream, "trailing bytes that are never read");
    Bytes output(6);
    ASSERT_EQ(decode(stream, output), 6u);
    EXPECT_EQ(text(output, 6), "abcdef");
}

TEST(Lz4Stream, RefusesMalformedStreams) {
    // The stream has no end marker, so each case can alter it before closing it. Left as it is, it
    // serves as the first case.
    auto valid = [] {
        Bytes stream;
        stored(stream, "ABCDEFGHIJKLMNOP");
        compressed(stream, 21, copyBack16);
        return stream;
    };
    struct Case {
        const char* name;
        Bytes stream;
        std::size_t capacity;
    };
    std::vector<Case> cases;
    cases.push_back({"no end marker", valid(), 64});
    {
        Bytes s = valid();
        // The block still states 9 bytes, so it swallows the "b" of the end marker and leaves a
        // broken header behind.
        s.resize(s.size() - 1);
        end(s);
        cases.push_back({"compressed block one byte short", s, 64});
    }
    {
        Bytes s;
        stored(s, "ABCDEFGHIJKLMNOP");
        // The block expands to 21 bytes, so stating 22 here and 20 in the next case misses by one
        // on each side.
        compressed(s, 22, copyBack16);
        end(s);
        cases.push_back({"decoded size one too large", s, 64});
    }
    {
        Bytes s;
        stored(s, "ABCDEFGHIJKLMNOP");
        compressed(s, 20, copyBack16);
        end(s);
        cases.push_back({"decoded size one too small", s, 64});
    }
    {
        Bytes s;
        stored(s, "ABCDEFGHIJKLMNOP");
        append(s, "bv41");
        append32(s, 21);
        // States 10 bytes where 9 follow, so the first byte of the end marker is read as block
        // data.
        append32(s, static_cast<std::uint32_t>(copyBack16.size() + 1));
        s.insert(s.end(), copyBack16.begin(), copyBack16.end());
        end(s);
        cases.push_back({"stored size one too large", s, 64});
    }
    {
        Bytes s;
        append(s, "bv4-");
        // Four content bytes follow a stated five; the end marker supplies the fifth and is then
        // incomplete.
        append32(s, 5);
        append(s, "abcd");
        end(s);
        cases.push_back({"stored block one byte short", s, 64});
    }
    {
        Bytes s = valid();
        end(s);
        // The stream is valid but needs 37 bytes, one more than the capacity.
        cases.push_back({"expands past the limit", s, 36});
    }
    {
        Bytes s;
        // With no block before it, a distance of 16 points ahead of the output.
        compressed(s, 21, copyBack16);
        end(s);
        cases.push_back({"copy from before the start of the output", s, 64});
    }
    {
        Bytes s;
        // A good block comes first, so the result must be 0 and not the 3 bytes already decoded.
        stored(s, "abc");
        append(s, "bv42");
        append32(s, 0);
        end(s);
        cases.push_back({"unknown magic", s, 64});
    }
    for (const char* header : {"bv4", "bv41\x01\x00\x00\x00\x01\x00\x00", "bv4-\x01\x00"}) {
        Bytes s;
        stored(s, "abc");
        append(s, header);
        cases.push_back({"truncated header", s, 64});
    }
    {
        Bytes s;
        // Even a block that expands to nothing needs its one token byte, as the accepted empty
        // block has.
        compressed(s, 0, {});
        end(s);
        cases.push_back({"compressed block without data", s, 64});
    }
    cases.push_back({"empty input", {}, 64});

    for (const Case& c : cases) {
        // The 16 bytes past the stated capacity hold a pattern that shows any write beyond it.
        Bytes output(c.capacity + 16, 0xEE);
        EXPECT_EQ(Lz4Stream::decode(output.data(), c.capacity, c.stream.data(), c.stream.size()), 0u)
            << c.name;
        // Nothing is written past the limit.
        for (std::size_t i = c.capacity; i < output.size(); ++i)
            ASSERT_EQ(output[i], 0xEE) << c.name;
    }

    // The same stream, closed and given exactly 37 bytes, decodes. This shows that the refusals
    // above come from the changes made.
    Bytes fits = valid();
    end(fits);
    Bytes output(37);
    EXPECT_EQ(decode(fits, output), 37u);
}

TEST(Lz4Stream, SurvivesDamagedStreams) {
    Bytes source = mixedBytes(200'000, 6);
    Bytes stream = encode(source, source.size());
    ASSERT_GT(stream.size(), 0u);
    std::mt19937 random(7);
    Bytes output(source.size());
    for (int round = 0; round < 400; ++round) {
        Bytes damaged = stream;
        // One to four bytes are changed per round. The XOR value lies between 1 and 255, so each
        // step really alters its byte.
        for (int flips = 1 + round % 4; flips > 0; --flips)
            damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        // Every third round also cuts the stream at a random place, possibly to nothing.
        if (round % 3 == 0) damaged.resize(random() % damaged.size());
        // The result is only bounded, because damage to literal bytes can still decode to the full
        // size with different content.
        EXPECT_LE(decode(damaged, output), output.size());
    }
}

}  // namespace
}  // namespace morvane::platform::compression
