/*
 * Patches the tiles named by one update into a full picture, clipping those that stick out past
 * the right or bottom edge.
 */
#include "tools/raw_tile_picture.h"

#include "codec/native/tile_geometry.h"

#include <algorithm>
#include <cstring>

namespace morvane::tools {

void applyRawTiles(const codec::TileUpdate& update, std::vector<std::uint8_t>& picture) {
    namespace native = codec::native;
    // Leaves before the resize, so a skipped update changes neither the size nor the pixels.
    if (update.blockMetadata || update.textureFormat || !update.storage) return;
    // At an unchanged size this keeps the old pixels, so tiles the update doesn't name still show
    // what earlier updates drew.
    picture.resize(static_cast<std::size_t>(update.width * update.height * 4));
    const std::int64_t columns = native::tileColumns(update.width);
    for (std::size_t k = 0; k < update.indices.size(); ++k) {
        const std::int64_t t = update.indices[k];
        // Tiles are numbered row by row: with 3 columns, tile 4 is in column 1 of tile row 1.
        const std::int64_t x0 = t % columns * native::tileWidth;
        const std::int64_t y0 = t / columns * native::tileHeight;
        const std::int64_t rows = std::min(native::tileHeight, update.height - y0);
        const auto length = static_cast<std::size_t>(std::min(native::tileWidth, update.width - x0) * 4);
        // Slots follow the order of the index list, not the tile numbers: the k-th slot holds tile
        // indices[k].
        const std::uint8_t* slot = update.storage->pointer() + k * native::rawTileBytes;
        for (std::int64_t r = 0; r < rows; ++r) {
            // The two sides have different row lengths, and a clipped tile still uses the full
            // slot row length.
            std::memcpy(picture.data() + ((y0 + r) * update.width + x0) * 4,
                        slot + r * native::rawTileRowBytes, length);
        }
    }
}

}  // namespace morvane::tools
