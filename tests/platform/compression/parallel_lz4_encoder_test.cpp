#include "platform/compression/parallel_lz4_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/compression/lz4_stream.h"

namespace morvane::platform::compression {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t run = ParallelLz4Encoder::runBytes;

// Runs that alternate between text-like repeats and noise, so that some runs travel compressed
// and some stored within the same stream; a length off the block size leaves a short last run.
Bytes alternatingRuns(std::size_t count) {
    std::mt19937 random(7);
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        const bool noisy = (i / run) % 3 == 1;
        bytes[i] = noisy ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>((i / 7) % 37);
    }
    return bytes;
}

TEST(ParallelLz4Encoder, WritesOneStreamTheDecoderReads) {
    // An accelerated encoder writes the same form; values below 1 count as 1.
    for (int acceleration : {1, 2, 0}) {
        ParallelLz4Encoder encoder(acceleration);
        for (std::size_t count : {std::size_t{1}, std::size_t{1000}, run, 3 * run + 12'345, 40 * run + 1}) {
            const Bytes source = alternatingRuns(count);
            Bytes input = source;
            Bytes scratch(ParallelLz4Encoder::scratchBytes(count));
            const std::size_t size =
                encoder.compress(input.data(), count, scratch.data(), scratch.size(), 2 * count + 64);
            ASSERT_GT(size, 0u) << count;
            // The stream comes from the scratch alone, stored runs included.
            std::fill(input.begin(), input.end(), 0);
            Bytes stream(size + 16, 0xEE);
            encoder.write(stream.data());
            EXPECT_EQ(stream[size], 0xEE) << "writes past the size it reported";
            Bytes output(count);
            ASSERT_EQ(Lz4Stream::decode(output.data(), output.size(), stream.data(), size), count) << count;
            EXPECT_EQ(output, source) << count;
        }
    }
}

TEST(ParallelLz4Encoder, RefusesAStreamThatDoesNotStayBelowTheLimit) {
    ParallelLz4Encoder encoder;
    std::mt19937 random(3);
    Bytes noise(5 * run);
    for (auto& byte : noise)
        byte = static_cast<std::uint8_t>(random());
    Bytes scratch(ParallelLz4Encoder::scratchBytes(noise.size()));
    // Stored runs cost their block headers: noise never shrinks below its own size.
    EXPECT_EQ(encoder.compress(noise.data(), noise.size(), scratch.data(), scratch.size(), noise.size()), 0u);

    const Bytes text = alternatingRuns(2 * run);
    const std::size_t size =
        encoder.compress(text.data(), text.size(), scratch.data(), scratch.size(), text.size());
    ASSERT_GT(size, 0u);
    EXPECT_EQ(encoder.compress(text.data(), text.size(), scratch.data(), scratch.size(), size), 0u);
    EXPECT_EQ(encoder.compress(text.data(), text.size(), scratch.data(),
                               ParallelLz4Encoder::scratchBytes(text.size()) - 1, text.size()),
              0u);
    EXPECT_EQ(encoder.compress(text.data(), text.size(), nullptr, text.size(), text.size()), 0u);
}

TEST(ParallelLz4Encoder, PiecesSpreadOverMemoryGiveTheStreamOfTheirConcatenation) {
    constexpr std::size_t piece = 32 * 1024;
    const Bytes pool = alternatingRuns(24 * piece);
    // Adjacent pieces (a run read in place), pieces out of order and repeated ones (runs put
    // together first), and a short last run.
    const std::vector<std::size_t> order{0, 1, 2, 3, 4, 5, 9, 7, 20, 21, 22, 23, 11, 11, 2, 15, 16, 17};
    std::vector<const std::uint8_t*> at;
    Bytes joined;
    for (std::size_t k : order) {
        at.push_back(pool.data() + k * piece);
        joined.insert(joined.end(), pool.begin() + k * piece, pool.begin() + (k + 1) * piece);
    }
    ParallelLz4Encoder encoder;
    Bytes scratch(ParallelLz4Encoder::scratchBytes(joined.size()));
    const std::size_t size =
        encoder.compress({at.data(), at.size(), piece}, scratch.data(), scratch.size(), 2 * joined.size());
    ASSERT_GT(size, 0u);
    Bytes stream(size);
    encoder.write(stream.data());
    Bytes scratchJoined(scratch.size());
    ASSERT_EQ(encoder.compress(joined.data(), joined.size(), scratchJoined.data(), scratchJoined.size(),
                               2 * joined.size()),
              size);
    Bytes streamJoined(size);
    encoder.write(streamJoined.data());
    EXPECT_EQ(stream, streamJoined);
    Bytes output(joined.size());
    ASSERT_EQ(Lz4Stream::decode(output.data(), output.size(), stream.data(), size), joined.size());
    EXPECT_EQ(output, joined);

    // The same pieces written on demand into the runs, side by side.
    const auto put = [&at](std::size_t k, std::uint8_t* out) { std::memcpy(out, at[k], piece); };
    Bytes scratchWritten(scratch.size());
    ASSERT_EQ(encoder.compress(ParallelLz4Encoder::PieceWriter{at.size(), piece, put}, scratchWritten.data(),
                               scratchWritten.size(), 2 * joined.size()),
              size);
    Bytes streamWritten(size);
    encoder.write(streamWritten.data());
    EXPECT_EQ(streamWritten, streamJoined);
    EXPECT_EQ(encoder.compress(ParallelLz4Encoder::PieceWriter{at.size(), 3000, put}, scratch.data(),
                               scratch.size(), 2 * joined.size()),
              0u);
    EXPECT_EQ(encoder.compress(ParallelLz4Encoder::PieceWriter{at.size(), piece, nullptr}, scratch.data(),
                               scratch.size(), 2 * joined.size()),
              0u);

    // Pieces that do not divide a run, and a missing piece.
    EXPECT_EQ(
        encoder.compress({at.data(), at.size(), 3000}, scratch.data(), scratch.size(), 2 * joined.size()),
        0u);
    at[4] = nullptr;
    EXPECT_EQ(
        encoder.compress({at.data(), at.size(), piece}, scratch.data(), scratch.size(), 2 * joined.size()),
        0u);
}

}  // namespace
}  // namespace morvane::platform::compression
