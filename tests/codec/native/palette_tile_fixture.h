#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "codec/native/palette_block.h"

namespace morvane::codec::native::testing {

// The word block of one tile, built the way the encoders build it: 512 offsets, then each block's
// record from its 16 pixels (pixel(block, i) gives pixel i of block b).
inline std::vector<std::uint32_t> paletteTileWords(const std::function<std::uint32_t(int, int)>& pixel) {
    std::vector<std::uint32_t> words(512);
    for (int block = 0; block < 512; ++block) {
        std::uint32_t pixels[16];
        for (int i = 0; i < 16; ++i)
            pixels[i] = pixel(block, i);
        std::uint32_t record[maximumPaletteRecordWords];
        const int count = qk_encode_palette_block(pixels, record);
        words[block] = static_cast<std::uint32_t>(words.size());
        words.insert(words.end(), record, record + count);
    }
    return words;
}

}  // namespace morvane::codec::native::testing
