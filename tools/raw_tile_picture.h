#pragma once

#include "codec/tile_update.h"

#include <cstdint>
#include <vector>

namespace morvane::tools {

// Copies the raw tiles of a decoded update into a B, G, R, A picture of the update's size (rows of
// width x 4 bytes), as a display draws them; the picture is resized to fit first. Updates of the
// other kinds leave it untouched.
void applyRawTiles(const codec::TileUpdate& update, std::vector<std::uint8_t>& picture);

}  // namespace morvane::tools
