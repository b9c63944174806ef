/*
 * Checks how a block of 16 pixels becomes a short record of 32-bit words, and how a tile of 512
 * such records is validated. The record's first word is a mode that follows from the number of
 * colours, and the decoder must match the given word count to it. Tiles built by the fixture must
 * pass; then their words or byte length are changed and the validator must answer 0.
 */
#include "codec/native/palette_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/codec/native/palette_tile_fixture.h"

namespace morvane::codec::native {
namespace {

using Words = std::vector<std::uint32_t>;

// The buffer starts at the longest record's size because the length is known only after encoding;
// the returned word count then trims it, so whole records can be compared.
Words encode(const Words& pixels) {
    Words record(maximumPaletteRecordWords);
    record.resize(static_cast<std::size_t>(qk_encode_palette_block(pixels.data(), record.data())));
    return record;
}

TEST(PaletteBlock, EncodesByTheNumberOfColours) {
    const std::uint32_t a = 0xFF102030, b = 0xFF405060, c = 0x80FFFFFF, d = 0, e = 0x01020304;
    EXPECT_EQ(encode(Words(16, a)), (Words{0, a}));

    Words two(16);
    for (int i = 0; i < 16; ++i)
        two[i] = i % 2 ? b : a;
    // Each pixel takes two index bits, pixel 0 lowest. Odd pixels hold index 1, so every four
    // pixels give binary 01000100, or 0x44.
    EXPECT_EQ(encode(two), (Words{1, a, b, 0x44444444}));

    Words three(16, a);
    three[1] = b;
    three[15] = c;
    // Mode 2 has four palette places, so the missing fourth colour is written as 0. Pixel 1 puts
    // index 1 at bit 2, pixel 15 puts index 2 at bit 30.
    EXPECT_EQ(encode(three), (Words{2, a, b, c, 0, 1u << 2 | 2u << 30}));

    Words four(16, d);
    four[0] = a;
    four[1] = b;
    four[2] = c;
    Words four_record = encode(four);
    // Here the 0 in the fourth place is a real colour: pixels 3 to 15 use index 3, which sets bits
    // 6 to 31.
    EXPECT_EQ(four_record, (Words{2, a, b, c, d, 1u << 2 | 2u << 4 | 0xFFFFFFC0u}));

    Words five = four;
    five[3] = e;
    Words five_record = encode(five);
    ASSERT_EQ(five_record.size(), 17u);
    EXPECT_EQ(five_record[0], 3u);
    EXPECT_EQ(Words(five_record.begin() + 1, five_record.end()), five);
}

TEST(PaletteBlock, DecodeReversesEncode) {
    std::mt19937 random(5);
    for (int colours = 1; colours <= 6; ++colours) {
        Words palette(colours);
        for (auto& p : palette)
            p = random();
        for (int round = 0; round < 50; ++round) {
            Words pixels(16);
            for (auto& p : pixels)
                p = palette[random() % colours];
            Words record = encode(pixels);
            Words back(16);
            ASSERT_EQ(qk_decode_palette_block(record.data(), record.size(), back.data()), 1);
            EXPECT_EQ(back, pixels);
        }
    }
}

TEST(PaletteBlock, DecodeRefusesMalformedRecords) {
    Words out(16);
    const Words mode2 = {2, 1, 2, 3, 4, 0x1B};
    EXPECT_EQ(qk_decode_palette_block(mode2.data(), 4, out.data()), 0) << "mode 2 with 4 words";
    EXPECT_EQ(qk_decode_palette_block(mode2.data(), 6, out.data()), 1);
    // The lowest two bits give pixel 0 the index 2, but a palette of two colours ends at index 1.
    const Words mode1 = {1, 5, 6, 0x2};
    EXPECT_EQ(qk_decode_palette_block(mode1.data(), 4, out.data()), 0) << "two colours with a high index bit";
    const Words mode4 = {4, 0, 0, 0, 0, 0};
    EXPECT_EQ(qk_decode_palette_block(mode4.data(), 6, out.data()), 0);
    const Words mode0 = {0, 7};
    EXPECT_EQ(qk_decode_palette_block(mode0.data(), 3, out.data()), 0);
    EXPECT_EQ(qk_decode_palette_block(mode0.data(), 0, out.data()), 0);
    EXPECT_EQ(qk_decode_palette_block(nullptr, 2, out.data()), 0);
}

Words uniformTile(std::uint32_t colour) {
    return testing::paletteTileWords([colour](int, int) { return colour; });
}

// The 16 values within a block all differ, which forces 17-word records: 512 + 512 x 17 = 9216
// words.
Words rawTile() {
    return testing::paletteTileWords(
        [](int block, int i) { return static_cast<std::uint32_t>(block * 16 + i); });
}

int validate(const Words& words) {
    return qk_validate_block_tile(words.data(), words.size() * 4);
}

TEST(PaletteBlock, ValidatesTilesOfTheSmallestAndLargestSize) {
    Words smallest = uniformTile(0xFF000000);
    EXPECT_EQ(smallest.size(), 1536u);
    EXPECT_EQ(validate(smallest), 1);
    Words largest = rawTile();
    EXPECT_EQ(largest.size(), 9216u);
    EXPECT_EQ(validate(largest), 1);
    std::mt19937 random(3);
    Words mixed = testing::paletteTileWords([&](int block, int) { return random() % (1 + block % 6); });
    EXPECT_EQ(validate(mixed), 1);
}

TEST(PaletteBlock, ValidatorRefusesUnsafeTiles) {
    struct Case {
        const char* name;
        Words words;
        // Kept apart from the words so that a case can state a length that differs from its
        // vector's.
        std::size_t bytes;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, Words words) {
        std::size_t bytes = words.size() * 4;
        cases.push_back({name, std::move(words), bytes});
    };
    {
        Words w = uniformTile(1);
        for (int b = 0; b < 512; ++b)
            w[b] += 1;
        w.push_back(0);
        add("first offset 513", w);
    }
    {
        Words w = uniformTile(1);
        // Block 7 starts at 512 + 2 x 7 = 526. Adding 2 gives 528, where block 8's record starts,
        // so the offset still leads to a well-formed record but leaves a gap in the sequence.
        w[7] += 2;
        add("offset that misses the running position", w);
    }
    {
        Words w = uniformTile(1);
        w[512 + 2 * 9] = 4;
        add("mode 4", w);
    }
    {
        Words w = testing::paletteTileWords([](int block, int i) { return block == 3 ? i % 2 : 0u; });
        // Block 3 is the one block with two colours; word 3 of its record holds the indices, after
        // the mode and both colours.
        w[w[3] + 3] |= 2;
        add("two colours with bit 1 of the index word", w);
    }
    {
        Words w = uniformTile(1);
        w[512 + 2 * 511] = 1;  // a 4-word record with only 2 words left
        add("record running past the end", w);
    }
    {
        Words w = uniformTile(1);
        w.push_back(0);
        add("one spare word after the last record", w);
    }
    {
        Words w = uniformTile(1);
        cases.push_back({"length not a multiple of 4", w, w.size() * 4 - 1});
    }
    {
        Words w = uniformTile(1);
        cases.push_back({"below 6144 bytes", w, 6140});
    }
    {
        Words w = rawTile();
        w.push_back(0);
        add("above 36,864 bytes", w);
    }
    for (const Case& c : cases)
        EXPECT_EQ(qk_validate_block_tile(c.words.data(), c.bytes), 0) << c.name;
    EXPECT_EQ(qk_validate_block_tile(nullptr, 6144), 0);
}

}  // namespace
}  // namespace morvane::codec::native
