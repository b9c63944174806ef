/*
 * Plans how the blocks of an update get from a linear buffer into the picture texture. Source
 * offsets follow the position in the tile list, while target coordinates follow the tile numbers.
 */
#include "codec/texture_upload_plan.h"

#include <algorithm>

#include "codec/native/tile_geometry.h"
#include "codec/texture_packet.h"
#include "link/varno_error.h"

namespace morvane::codec {

std::vector<TextureCopy> TextureUploadPlan::copies(const TileUpdate& frame, std::size_t inputLength) {
    if (!frame.textureFormat) throw link::VarnoError("Invalid BC texture upload.");
    const auto block = static_cast<std::size_t>(blockBytes(*frame.textureFormat));
    const auto tile = static_cast<std::size_t>(tileBytes(*frame.textureFormat));
    const std::size_t listed = frame.indices.size();
    // Dividing avoids an overflowing product, and rounding down means that a partly present tile
    // does not count.
    if (inputLength / tile < listed) throw link::VarnoError("Invalid BC texture upload.");

    const std::int64_t columns = native::tileColumns(frame.width);
    const std::int64_t rows = native::tileRows(frame.height);
    std::vector<TextureCopy> copies;
    // With every tile listed in rising order, the runs are whole tile rows one after another,
    // which equals a plain image of block rows. A 256 x 128 BC7 picture is one copy with 64 x 16 =
    // 1024 bytes per row.
    if (frame.width % native::tileWidth == 0 && frame.height % native::tileHeight == 0 &&
        static_cast<std::int64_t>(listed) == rows * columns) {
        copies.push_back({0, static_cast<std::size_t>(frame.width / 4) * block, listed * tile, 0, 0,
                          frame.width, frame.height});
        return copies;
    }
    if (columns < 1) return copies;
    TexturePacket::runs(frame.indices, columns,
                        [&](std::uint16_t first, std::int64_t length, std::int64_t position) {
                            const std::int64_t x = first % columns * native::tileWidth;
                            const std::int64_t y = first / columns * native::tileHeight;
                            const auto tiles = static_cast<std::size_t>(length);
                            // The row stride covers the whole run even where the width is clipped,
                            // because the buffer also holds the blocks beyond the picture's edge.
                            copies.push_back({static_cast<std::size_t>(position) * tile,
                                              tiles * native::blockColumnsPerTile * block, tiles * tile, x, y,
                                              std::min(length * native::tileWidth, frame.width - x),
                                              std::min(native::tileHeight, frame.height - y)});
                        });
    return copies;
}

}  // namespace morvane::codec
