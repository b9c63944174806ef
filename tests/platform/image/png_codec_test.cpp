/*
 * Encodes and decodes PNG pictures and checks the round trip, the size and chunk limits, and the
 * refusal of foreign or damaged input. Valid files come from the encoder itself; special cases are
 * put together by the helpers at the top, which write chunks with correct lengths and checksums.
 * That way a refusal comes from the rule under test and not from a bad checksum. Wherever decoding
 * is refused, the expected type is PngError.
 */
#include "platform/image/png_codec.h"

#include "platform/image/png_error.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace morvane::platform::image {
namespace {

// The CRC-32 that PNG uses, computed bit by bit: it starts from all ones and is inverted at the
// end.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The subtraction yields all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its integers with the highest byte first: 37 becomes 0, 0, 0, 37.
void appendBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// One chunk with its length and checksum, so that hand-made files pass the library's own checks.
void appendChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    // The length counts the data alone, while the checksum below covers the type and the data but
    // not the length.
    appendBig32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> checked(type, type + 4);
    checked.insert(checked.end(), data.begin(), data.end());
    out.insert(out.end(), checked.begin(), checked.end());
    appendBig32(out, crc32(checked.data(), checked.size()));
}

std::vector<std::uint8_t> signatureAndHeader(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    appendBig32(ihdr, width);
    appendBig32(ihdr, height);
    // Eight bits a channel, colour type 6 (RGB with alpha), then the standard compression and
    // filter methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    appendChunk(file, "IHDR", ihdr);
    return file;
}

RgbaCanvas sample(std::uint32_t width, std::uint32_t height) {
    RgbaCanvas canvas(width, height);
    auto pixels = canvas.pixels();
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // Opaque and fully transparent pixels survive a round trip exactly.
        bool opaque = (i / 4) % 3 != 0;
        // Every third pixel, beginning with the first, is fully zero. The others keep each channel
        // within a byte: the second pixel, at i 4, is 4, 76, 77, 255.
        pixels[i] = opaque ? static_cast<std::uint8_t>(i % 251) : 0;
        pixels[i + 1] = opaque ? static_cast<std::uint8_t>(i % 13 * 19) : 0;
        pixels[i + 2] = opaque ? 77 : 0;
        pixels[i + 3] = opaque ? 255 : 0;
    }
    return canvas;
}

TEST(PngCodec, RoundTripsOpaqueAndTransparentPixels) {
    const RgbaCanvas canvas = sample(37, 19);
    auto file = PngCodec::encode(canvas);
    ASSERT_TRUE(PngCodec::hasSignature(file));
    PngHeader header = PngCodec::header(file, {});
    EXPECT_EQ(header.width, 37u);
    EXPECT_EQ(header.height, 19u);
    EXPECT_EQ(PngCodec::decode(file, {}), canvas);
}

TEST(PngCodec, KeepsPartialAlphaWithinRounding) {
    RgbaCanvas canvas(1, 1);
    auto pixels = canvas.pixels();
    pixels[0] = 60;
    pixels[1] = 30;
    pixels[2] = 0;
    pixels[3] = 100;
    // The canvas holds premultiplied colour and PNG stores straight colour, so both directions
    // round. Green 30 at alpha 100 is 76.5 when straight, and neither neighbour is exact, hence
    // the tolerance of 1.
    RgbaCanvas back = PngCodec::decode(PngCodec::encode(canvas), {});
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(back.pixels()[c], pixels[c], 1) << c;
}

TEST(PngCodec, EncodesRowsWithPadding) {
    std::vector<std::uint8_t> rows(2 * 12, 0xEE);  // 2 pixels wide, 12 bytes a row
    // Only the first 8 bytes of each row are pixels; the 0xEE filler must not show up in the
    // result.
    for (std::size_t row = 0; row < 2; ++row)
        for (std::size_t i = 0; i < 8; ++i)
            rows[row * 12 + i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : row * 8 + i);
    RgbaCanvas back = PngCodec::decode(PngCodec::encodeStraightRgba(rows, 2, 2, 12), {});
    // The decoded canvas has rows of 8 bytes, so index 8 is the start of the second row and index
    // 14 is its byte 6, with the value 8 + 6.
    EXPECT_EQ(back.pixels()[0], 0);
    EXPECT_EQ(back.pixels()[8], 8);
    EXPECT_EQ(back.pixels()[14], 14);
    // Two pixels need 8 bytes, so a stride of 7 is too short.
    EXPECT_THROW(PngCodec::encodeStraightRgba(rows, 2, 2, 7), PngError);
    // The last row may lack its padding, so 12 + 8 = 20 bytes are needed and 19 are one too few.
    EXPECT_THROW(PngCodec::encodeStraightRgba(std::span(rows.data(), 19), 2, 2, 12), PngError);
}

TEST(PngCodec, RefusesSizesBeyondTheLimitsBeforeDecoding) {
    const auto wide = PngCodec::encode(RgbaCanvas(257, 1));
    EXPECT_THROW(PngCodec::header(wide, {}), PngError);
    EXPECT_THROW(PngCodec::decode(wide, {}), PngError);
    // Raising the width limit alone lets the same file through, so the width was the reason for
    // the refusal.
    EXPECT_EQ(PngCodec::decode(wide, {.maximumWidth = 257}).width(), 257u);
    const auto tall = PngCodec::encode(RgbaCanvas(1, 300));
    EXPECT_THROW(PngCodec::decode(tall, {}), PngError);
    // The default limits are inclusive: 256 passes on both sides.
    EXPECT_EQ(PngCodec::header(PngCodec::encode(RgbaCanvas(256, 256)), {}).width, 256u);

    // A header that claims a vast picture over a few bytes of data is refused from the header alone.
    auto vast = signatureAndHeader(1'000'000, 1'000'000);
    appendChunk(vast, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    appendChunk(vast, "IEND", {});
    EXPECT_THROW(
        PngCodec::decode(vast, {.maximumWidth = RgbaCanvas::maximumSide, .maximumHeight = 1'000'000}),
        PngError);
}

TEST(PngCodec, RefusesChunksBeyondTheLimit) {
    const auto valid = PngCodec::encode(sample(4, 4));
    // Put a large text chunk right after the header.
    std::vector<std::uint8_t> file(valid.begin(), valid.begin() + 33);
    // The 33 bytes kept above are the 8-byte signature and the 25-byte header chunk: length, type,
    // 13 bytes of data and checksum.
    std::vector<std::uint8_t> text(70'000, 'a');
    text[5] = 0;  // keyword "aaaaa"
    appendChunk(file, "tEXt", text);
    file.insert(file.end(), valid.begin() + 33, valid.end());
    EXPECT_THROW(PngCodec::decode(file, {}), PngError);
    // With both limits raised the same file decodes, which shows that the added chunk is well
    // formed and only its size was refused.
    EXPECT_NO_THROW(PngCodec::decode(file, {.maximumChunk = 100'000, .maximumCache = 100'000}));
}

TEST(PngCodec, ReadsOnlyPng) {
    // An empty file, a signature cut short, and the beginnings of JPEG, GIF and BMP files.
    const std::vector<std::vector<std::uint8_t>> others = {
        {},
        {0x89, 'P', 'N', 'G'},
        {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1},
        {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0},
        {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0},
    };
    for (const auto& file : others) {
        EXPECT_FALSE(PngCodec::hasSignature(file));
        EXPECT_THROW(PngCodec::decode(file, {}), PngError);
    }
    try {
        // The loop has already shown that this input throws, so this part looks only at the
        // message.
        PngCodec::decode(others[2], {});
    } catch (const PngError& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
    }
}

TEST(PngCodec, DamagedFilesFailCleanly) {
    const auto valid = PngCodec::encode(sample(20, 20));
    // Everything up to the end of the image data is needed; its checksum and the closing chunk are
    // not read once the compressed stream has ended.
    for (std::size_t cut = 0; cut < valid.size() - 16; cut += 3) {
        // The 16 bytes at the end that are never cut into are the image data's 4-byte checksum and
        // the 12-byte closing chunk.
        EXPECT_THROW(PngCodec::decode(std::span(valid.data(), cut), {}), PngError) << cut;
    }
    // The fixed seed makes the damage the same on each run, so a failing round can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        auto file = valid;
        int flips = 1 + static_cast<int>(random() % 8);
        // Damage starts after the 8 signature bytes. The value applied is between 1 and 255, so
        // each flip changes its byte, though a second hit on the same byte can undo the first.
        for (int i = 0; i < flips; ++i)
            file[8 + random() % (file.size() - 8)] ^= static_cast<std::uint8_t>(1 + random() % 255);
        // Decoding may succeed or throw PngError; any other exception escapes and fails the test.
        try {
            RgbaCanvas canvas = PngCodec::decode(file, {});
            EXPECT_LE(canvas.width(), 256u);
        } catch (const PngError&) {
        }
    }
}

}  // namespace
}  // namespace morvane::platform::image
