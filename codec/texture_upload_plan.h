#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/tile_update.h"

namespace morvane::codec {

// One buffer-to-texture copy of BC blocks into the picture texture (slice 0, level 0, depth 1).
struct TextureCopy {
    std::size_t sourceOffset = 0;
    std::size_t bytesPerRow = 0;
    std::size_t bytesPerImage = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const TextureCopy&, const TextureCopy&) = default;
};

// The processor half of uploading a texture update: which copies move the update's blocks from a
// buffer of `inputLength` bytes into the picture texture. A whole tile-aligned frame is one copy;
// otherwise each run of consecutive listed tiles within a tile row is one copy, clipped to the
// picture. The GPU layer encodes these copies after checking the texture's pixel format against
// the update's format and getting a copy encoder (both refusals are "Invalid BC texture upload.").
struct TextureUploadPlan {
    // Throws VarnoError "Invalid BC texture upload." for an update without a texture format or an
    // input shorter than the listed tiles' blocks.
    static std::vector<TextureCopy> copies(const TileUpdate& frame, std::size_t inputLength);
};

}  // namespace morvane::codec
