#pragma once

#include <memory>

#include "codec/tile_update.h"

namespace morvane::platform::gpu {
class Buffer;
class CommandBuffer;
class Texture;
}  // namespace morvane::platform::gpu

namespace morvane::viewer::display {

// Encodes the copy of a raw-tile update's tiles into the picture texture, one copy per listed tile
// by the GPU's blit engine straight from `input`: listed tile k is read at byte k x 32,768 with
// rows of 512 bytes, and tiles cut by the picture's right or bottom edge are clipped. Throws
// VarnoError "Could not create the tile upload encoder." without an encoder, and the layer's
// GpuError when a copy would reach outside the input or the texture.
void encodeRawTileUpload(platform::gpu::CommandBuffer& command,
                         const std::shared_ptr<platform::gpu::Buffer>& input, const codec::TileUpdate& update,
                         const std::shared_ptr<platform::gpu::Texture>& texture);

}  // namespace morvane::viewer::display
