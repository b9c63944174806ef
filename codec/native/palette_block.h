#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace morvane::codec::native {

// The palette-block word format of one 4 x 4 block, as the GPU reads it (32-bit little-endian
// words; pixel words B | G << 8 | R << 16 | A << 24). A record starts with its mode:
//   0: mode, c0                                 (2 words, all pixels c0)
//   1: mode, c0, c1, index word                 (4 words, 2-bit fields of 0 or 1)
//   2: mode, c0, c1, c2, c3, index word         (6 words, c3 is 0 with three colours)
//   3: mode, 16 pixel words                     (17 words)
// Pixel i's 2-bit field is at bits 2i and 2i + 1 of the index word.
static_assert(std::endian::native == std::endian::little,
              "tile words are read in place as the GPU reads them");

inline constexpr std::size_t maximumPaletteRecordWords = 17;
// Bits that no 2-bit field of a two-colour block may set.
inline constexpr std::uint32_t twoColourHighBits = 0xAAAAAAAAu;

// Encodes 16 pixel words into one record and returns its word count (2, 4, 6 or 17); `words`
// must have room for 17 words.
int qk_encode_palette_block(const std::uint32_t* pixels, std::uint32_t* words);

// Expands one record of exactly its mode's word count into 16 pixel words. 1 on success; 0 for a
// missing pointer, a word count that does not match the mode, an unknown mode or a two-colour
// index word with a high bit set.
int qk_decode_palette_block(const std::uint32_t* words, std::size_t word_count, std::uint32_t* pixels);

// Checks one tile's word block completely (6144 to 36,864 bytes): every offset word points at the
// next record, every mode is known, every record fits, two-colour index words have no high bits,
// and the last record ends exactly at the end. 1 when the GPU may read it without bounds checks.
int qk_validate_block_tile(const std::uint32_t* words, std::size_t byte_length);

}  // namespace morvane::codec::native
