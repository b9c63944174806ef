/*
 * Checks frame packets from both ends: pixels are encoded, decoded and compared, and hand-made or
 * damaged packets are put to the decoder. A packet is a 32-byte header followed by a body that is
 * stored or LZ4-compressed, holding either the whole picture or its XOR with the frame before.
 * Decoding depends on the last decoded frame, which supplies both the expected id and the
 * baseline, so the tests carry that frame from call to call. Refusals are compared by message,
 * because the message tells which check stopped the packet.
 */
#include "codec/frame_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/native/frame_header.h"
#include "link/varno_error.h"
#include "platform/compression/lz4_stream.h"
#include "tests/codec/block_data_fixture.h"

namespace morvane::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::image::PixelBuffer;

// Turns a refusal into its message so that it can be compared in one line. Only VarnoError is
// caught; any other exception escapes and fails the test, which the test of damaged packets relies
// on.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const link::VarnoError& error) {
        return error.message();
    }
    return "accepted";
}

// Byte 7 of the header holds the kind: 0 stored picture, 1 stored delta, 2 compressed picture, 3
// compressed delta. It is returned as int so that a failed comparison prints a number, not a
// character.
int kindOf(const Bytes& packet) {
    return packet.at(7);
}

// A picture with large flat areas, as a desktop has.
Bytes desktopPixels(std::int64_t width, std::int64_t height, std::uint8_t shade) {
    Bytes pixels(static_cast<std::size_t>(width * height * 4));
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const std::size_t x = i / 4 % static_cast<std::size_t>(width);
        // Only this byte of the first 100 columns depends on the shade. Between shades 1 and 7 the
        // XOR is therefore 6 in those bytes and 0 in all the others, which compresses well.
        pixels[i] = static_cast<std::uint8_t>(x < 100 ? shade : 0xF0);
        pixels[i + 1] = static_cast<std::uint8_t>(i / 4 / static_cast<std::size_t>(width));
        pixels[i + 2] = 0x40;
        pixels[i + 3] = 0xFF;
    }
    return pixels;
}

TEST(FrameCodec, MaximumPacketIsTheLargestProtocolMessage) {
    EXPECT_EQ(FrameCodec::maximumPacket, 66'387'968u);
}

TEST(FrameCodec, RoundTripsAChainOfFrames) {
    const std::int64_t width = 256, height = 256;
    std::vector<Bytes> frames = {desktopPixels(width, height, 1), desktopPixels(width, height, 1),
                                 desktopPixels(width, height, 7), testing::randomData(width * height * 4, 3)};
    // The decoder's state between packets: each frame becomes the baseline and the sequence
    // position for the next. It is replaced only after the decode, which still reads the old one.
    std::optional<DecodedFrame> last;
    std::vector<int> kinds;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        std::optional<std::span<const std::uint8_t>> previous;
        if (k > 0) previous = std::span<const std::uint8_t>(frames[k - 1]);
        Bytes packet = FrameCodec::encode(frames[k], previous, width, height, k + 1);
        kinds.push_back(kindOf(packet));
        DecodedFrame frame = FrameCodec::decode(packet, last ? &*last : nullptr);
        EXPECT_EQ(frame.id, k + 1);
        EXPECT_EQ(frame.width, width);
        EXPECT_EQ(frame.height, height);
        EXPECT_EQ(frame.pixels, frames[k]) << k;
        last = std::move(frame);
    }
    // A key frame first, then an identical frame's all-zero delta, a small change, and noise
    // that does not compress and goes stored, not as a delta.
    EXPECT_EQ(kinds, (std::vector<int>{2, 3, 3, 0}));
}

TEST(FrameCodec, EncodesKeyFramesWhenThereIsNoUsableDelta) {
    Bytes noise = testing::randomData(64 * 32 * 4, 4);
    const Bytes other = testing::randomData(64 * 32 * 4, 5);
    // The XOR of two unrelated noise pictures is noise again, so a delta saves nothing either.
    // With or without a previous frame the result is kind 0, with the pixels unchanged behind the
    // header.
    for (const Bytes* previous : {static_cast<const Bytes*>(nullptr), &other}) {
        std::optional<std::span<const std::uint8_t>> base;
        if (previous) base = std::span<const std::uint8_t>(*previous);
        Bytes packet = FrameCodec::encode(noise, base, 64, 32, 1);
        EXPECT_EQ(kindOf(packet), 0);
        EXPECT_EQ(Bytes(packet.begin() + 32, packet.end()), noise);
    }
    Bytes flat = desktopPixels(64, 32, 3);
    // A previous frame that is one pixel short cannot serve as a baseline. The encoder does not
    // refuse it but falls back to a key frame, here compressed as kind 2.
    Bytes shorter(flat.size() - 4, 0);
    EXPECT_EQ(kindOf(FrameCodec::encode(flat, std::span<const std::uint8_t>(shorter), 64, 32, 1)), 2);

    // Frame ids start at 1, so 0 is refused when the header is written.
    EXPECT_EQ(failure([&] { FrameCodec::encode(flat, std::nullopt, 64, 32, 0); }),
              "Could not encode frame header.");
    // The pixels are for 32 rows: 64 x 31 x 4 is 7936 bytes, not the 8192 given.
    EXPECT_EQ(failure([&] { FrameCodec::encode(flat, std::nullopt, 64, 31, 1); }),
              "Invalid frame dimensions.");
    EXPECT_EQ(failure([&] { FrameCodec::encode(flat, std::nullopt, 0, 32, 1); }),
              "Invalid frame dimensions.");
    EXPECT_EQ(failure([&] { FrameCodec::encode(flat, std::nullopt, 5121, 1, 1); }),
              "Invalid frame dimensions.");
}

TEST(FrameCodec, DecodeChecksHeaderSequenceExpansionAndBaselineInThatOrder) {
    const Bytes first = desktopPixels(32, 16, 1);
    const Bytes second = desktopPixels(32, 16, 2);
    const Bytes key = FrameCodec::encode(first, std::nullopt, 32, 16, 1);
    const Bytes delta = FrameCodec::encode(second, std::span<const std::uint8_t>(first), 32, 16, 2);
    ASSERT_EQ(kindOf(delta), 3);
    const DecodedFrame one = FrameCodec::decode(key, nullptr);

    EXPECT_EQ(failure([&] { FrameCodec::decode(Bytes(key.begin(), key.begin() + 31), nullptr); }),
              "Rejected an invalid frame header.");
    // One byte too many no longer agrees with the body length in the header, so trailing data is
    // refused like a header cut short at 31 bytes.
    Bytes longer = key;
    longer.push_back(0);
    EXPECT_EQ(failure([&] { FrameCodec::decode(longer, nullptr); }), "Rejected an invalid frame header.");

    // Without a last frame only id 1 is accepted, even for a key frame that needs no baseline.
    const Bytes keyTwo = FrameCodec::encode(first, std::nullopt, 32, 16, 2);
    EXPECT_EQ(failure([&] { FrameCodec::decode(keyTwo, nullptr); }), "Frame sequence is out of order.");
    EXPECT_EQ(failure([&] { FrameCodec::decode(key, &one); }), "Frame sequence is out of order.");
    EXPECT_EQ(failure([&] { FrameCodec::decode(delta, nullptr); }), "Frame sequence is out of order.")
        << "an out-of-order delta reports the sequence";
    DecodedFrame last = one;
    // One more than the largest id would wrap to 0. The delta has id 2 and must be refused.
    last.id = ~std::uint64_t{0};
    EXPECT_EQ(failure([&] { FrameCodec::decode(delta, &last); }), "Frame sequence is out of order.");

    // A stream that expands to one byte less than the raw size.
    Bytes shortBody(first.begin(), first.end() - 1);
    Bytes stream(shortBody.size() + 64);
    // The buffer starts with 64 spare bytes and is then cut to the length the compressor returns,
    // since the header must state the exact body size.
    stream.resize(platform::compression::Lz4Stream::encode(stream.data(), stream.size(), shortBody.data(),
                                                           shortBody.size()));
    // The header promises 32 x 16 x 4 = 2048 bytes while the stream holds 2047. All its other
    // fields are valid, so the packet gets past the header and sequence checks and fails at
    // expansion.
    const native::QKFrameHeader header{2, 32, 16, 1, 32 * 16 * 4, static_cast<std::uint32_t>(stream.size())};
    Bytes truncated(32);
    ASSERT_EQ(native::qk_write_header(truncated.data(), 32, &header), 1);
    truncated.insert(truncated.end(), stream.begin(), stream.end());
    EXPECT_EQ(failure([&] { FrameCodec::decode(truncated, nullptr); }), "Frame decompression failed.");

    // The id is still 1, so the delta passes the sequence check and only the height of the
    // baseline is wrong.
    DecodedFrame taller = one;
    taller.height = 17;
    EXPECT_EQ(failure([&] { FrameCodec::decode(delta, &taller); }),
              "A delta frame has no matching baseline.");
    // Here the dimensions match but the pixel data is a byte short, so the length has to be
    // checked as well before the XOR.
    DecodedFrame shortPixels = one;
    shortPixels.pixels.pop_back();
    EXPECT_EQ(failure([&] { FrameCodec::decode(delta, &shortPixels); }),
              "A delta frame has no matching baseline.");
    // The same delta decodes with the untouched baseline, which shows that the two refusals above
    // came from the altered frames.
    EXPECT_EQ(FrameCodec::decode(delta, &one).pixels, second);
}

TEST(FrameCodec, StoredDeltaPacketsDecode) {
    // The encoder never writes kind 1, but a receiver takes it.
    const Bytes first = testing::randomData(8 * 4 * 4, 6);
    const Bytes second = testing::randomData(8 * 4 * 4, 7);
    const DecodedFrame one = FrameCodec::decode(FrameCodec::encode(first, std::nullopt, 8, 4, 1), nullptr);
    // Kind 1, 8 x 4 pixels, id 2. Raw and body size are both 8 x 4 x 4 = 128 because nothing is
    // compressed.
    const native::QKFrameHeader header{1, 8, 4, 2, 128, 128};
    Bytes packet(32);
    ASSERT_EQ(native::qk_write_header(packet.data(), 32, &header), 1);
    // XOR is its own inverse, so applying this difference to the first picture gives the second.
    const Bytes difference = FrameCodec::xorBytes(first, second);
    packet.insert(packet.end(), difference.begin(), difference.end());
    EXPECT_EQ(FrameCodec::decode(packet, &one).pixels, second);
}

TEST(FrameCodec, PacksCapturedFrames) {
    // A row has 3 x 4 = 12 bytes of pixels but a stride of 20. Packing must drop the 8 padding
    // bytes, so bytes 0 to 11 and 20 to 31 remain.
    auto buffer = PixelBuffer::create(3, 2, PixelBuffer::Format::bgra32, 20);
    ASSERT_TRUE(buffer->lock(PixelBuffer::Access::readWrite));
    for (int i = 0; i < 40; ++i)
        buffer->baseAddress()[i] = static_cast<std::uint8_t>(i);
    buffer->unlock(PixelBuffer::Access::readWrite);
    Bytes expected;
    for (std::uint8_t i = 0; i < 12; ++i)
        expected.push_back(i);
    for (std::uint8_t i = 20; i < 32; ++i)
        expected.push_back(i);
    EXPECT_EQ(FrameCodec::pack(*buffer), expected);
    EXPECT_FALSE(buffer->isLocked()) << "pack unlocks the frame";

    const char* unsupported = "Capture did not return supported BGRA pixels (maximum 5120 × 2880).";
    EXPECT_EQ(failure([] { FrameCodec::pack(*PixelBuffer::create(3, 2, PixelBuffer::Format::rgba32)); }),
              unsupported);
    EXPECT_EQ(failure([] { FrameCodec::pack(*PixelBuffer::create(5121, 1)); }), unsupported);
    EXPECT_EQ(failure([] { FrameCodec::pack(*PixelBuffer::create(1, 2881)); }), unsupported);

    auto empty = PixelBuffer::wrap(nullptr, 4, 4, 16, PixelBuffer::Format::bgra32);
    EXPECT_EQ(failure([&] { FrameCodec::pack(*empty); }), "Empty captured frame.");
    // The lock must be given back on the failing path too.
    EXPECT_FALSE(empty->isLocked());

    // While the test holds its own lock, pack cannot take one and must report that.
    ASSERT_TRUE(buffer->lock(PixelBuffer::Access::readWrite));
    EXPECT_EQ(failure([&] { FrameCodec::pack(*buffer); }), "Could not lock the captured frame.");
    buffer->unlock(PixelBuffer::Access::readWrite);
}

TEST(FrameCodec, DamagedPacketsNeverCrash) {
    const Bytes first = desktopPixels(64, 64, 1);
    const Bytes second = desktopPixels(64, 64, 9);
    const DecodedFrame one = FrameCodec::decode(FrameCodec::encode(first, std::nullopt, 64, 64, 1), nullptr);
    const Bytes good = FrameCodec::encode(second, std::span<const std::uint8_t>(first), 64, 64, 2);
    // The fixed seed makes every run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(14);
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = good;
        // One to three bytes are changed. The XOR value lies between 1 and 255, never 0, so each
        // change really alters its byte.
        for (int flips = 1 + round % 3; flips > 0; --flips)
            damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        // The outcome is ignored, since damage to pixel data may decode to a wrong picture. Odd
        // rounds supply the baseline and can get as far as the delta; even rounds have none.
        failure([&] { FrameCodec::decode(damaged, round % 2 ? &one : nullptr); });
    }
}

}  // namespace
}  // namespace morvane::codec
