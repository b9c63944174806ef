#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "codec/desktop_texture_format.h"
#include "codec/tile_storage.h"

namespace morvane::codec {

// One decoded desktop update, handed from a decoder to the renderer. The kind follows from the
// two optional fields: neither set means raw tiles (listed tile k at byte k x 32,768 of `storage`),
// `blockMetadata` means palette-block words, `textureFormat` means BC blocks. `storage` may be
// larger than the data.
struct TileUpdate {
    std::uint64_t id = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool full = false;
    // The listed tile numbers, strictly increasing.
    std::vector<std::uint16_t> indices;
    // The tile data of the listed tiles in list order; shared with the renderer's GPU buffer cache.
    std::shared_ptr<TileStorage> storage;
    // Palette-block updates only: tile number, word offset and word count per listed tile.
    std::optional<std::vector<std::uint32_t>> blockMetadata;
    // BC texture updates only.
    std::optional<DesktopTextureFormat> textureFormat;

    TileUpdate() = default;
    TileUpdate(std::uint64_t id, std::int64_t width, std::int64_t height, bool full,
               std::vector<std::uint16_t> indices, std::shared_ptr<TileStorage> storage,
               std::optional<std::vector<std::uint32_t>> blockMetadata = std::nullopt,
               std::optional<DesktopTextureFormat> textureFormat = std::nullopt)
        : id(id),
          width(width),
          height(height),
          full(full),
          indices(std::move(indices)),
          storage(std::move(storage)),
          blockMetadata(std::move(blockMetadata)),
          textureFormat(textureFormat) {}
};

}  // namespace morvane::codec
