/*
 * Turns 4 x 4 blocks of pixel words into records of 2, 4, 6 or 17 words and back, and checks a
 * whole tile of such records. The encoder gathers distinct colours in order of first appearance
 * and picks the shortest record that holds them. The mode in a record's first word then gives its
 * length to the decoder and the tile check through one shared table.
 */
#include "codec/native/palette_block.h"

namespace morvane::codec::native {

namespace {

constexpr std::size_t recordWords[4] = {2, 4, 6, 17};

}  // namespace

int qk_encode_palette_block(const std::uint32_t* pixels, std::uint32_t* words) {
    std::uint32_t palette[4] = {0, 0, 0, 0};
    int colours = 0;
    std::uint32_t index = 0;
    for (int i = 0; i < 16; ++i) {
        int position = 0;
        while (position < colours && palette[position] != pixels[i])
            ++position;
        if (position == colours) {
            // A fifth distinct colour drops the palette and index built so far; all 16 pixels are
            // stored unchanged.
            if (colours == 4) {
                words[0] = 3;
                for (int k = 0; k < 16; ++k)
                    words[1 + k] = pixels[k];
                return 17;
            }
            palette[colours++] = pixels[i];
        }
        // Pixels A, B, A, A have positions 0, 1, 0, 0, so the index starts as 1 << 2 = 4.
        index |= static_cast<std::uint32_t>(position) << (2 * i);
    }
    if (colours == 1) {
        words[0] = 0;
        words[1] = palette[0];
        return 2;
    }
    if (colours == 2) {
        words[0] = 1;
        words[1] = palette[0];
        words[2] = palette[1];
        words[3] = index;
        return 4;
    }
    words[0] = 2;
    for (int k = 0; k < 4; ++k)
        words[1 + k] = palette[k];
    words[5] = index;
    return 6;
}

int qk_decode_palette_block(const std::uint32_t* words, std::size_t word_count, std::uint32_t* pixels) {
    if (words == nullptr || pixels == nullptr || word_count == 0) return 0;
    const std::uint32_t mode = words[0];
    if (mode > 3 || word_count != recordWords[mode]) return 0;
    switch (mode) {
        case 0:
            for (int i = 0; i < 16; ++i)
                pixels[i] = words[1];
            return 1;
        case 1:
            // A field of 2 would pick the index word itself as a colour, and a field of 3 the word
            // after the record.
            if ((words[3] & twoColourHighBits) != 0) return 0;
            for (int i = 0; i < 16; ++i)
                pixels[i] = words[1 + ((words[3] >> (2 * i)) & 3)];
            return 1;
        case 2:
            for (int i = 0; i < 16; ++i)
                pixels[i] = words[1 + ((words[5] >> (2 * i)) & 3)];
            return 1;
        default:
            for (int i = 0; i < 16; ++i)
                pixels[i] = words[1 + i];
            return 1;
    }
}

int qk_validate_block_tile(const std::uint32_t* words, std::size_t byte_length) {
    if (words == nullptr || byte_length % 4 != 0) return 0;
    // The smallest tile is 512 offsets and 512 two-word records, 1536 words; the largest has
    // 17-word records, 9216 words.
    if (byte_length < std::size_t{6144} || byte_length > std::size_t{36'864}) return 0;
    const std::size_t total = byte_length / 4;
    std::size_t position = 512;
    for (std::size_t block = 0; block < 512; ++block) {
        // Offsets count words from the tile's start, and records lie back to back: after a 4-word
        // record at 512 the next offset must be 516. The position is checked before the mode there
        // is read.
        if (words[block] != position || position >= total) return 0;
        const std::uint32_t mode = words[position];
        if (mode > 3) return 0;
        const std::size_t size = recordWords[mode];
        if (position + size > total) return 0;
        if (mode == 1 && (words[position + 3] & twoColourHighBits) != 0) return 0;
        position += size;
    }
    return position == total ? 1 : 0;
}

}  // namespace morvane::codec::native
