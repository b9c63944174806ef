#pragma once

#include <memory>

#include "codec/tile_update.h"

namespace morvane::platform::gpu {
class Buffer;
class CommandBuffer;
class Texture;
}  // namespace morvane::platform::gpu

namespace morvane::codec {

// Copies the BC7 or BC1 blocks of a texture update from a GPU buffer into the BC picture texture,
// which the GPU then samples directly: one copy for a whole tile-aligned frame, else one per run
// of consecutive listed tiles within a tile row, clipped to the picture. Encodes one copy pass
// into the caller's command buffer; the caller commits.
struct GPUTextureRenderer {
    // Throws "Invalid BC texture upload." for an update without a texture format, a texture of
    // another format, an input shorter than the listed tiles' blocks or no copy encoder; a refused
    // upload encodes nothing.
    static void upload(platform::gpu::CommandBuffer& command,
                       const std::shared_ptr<platform::gpu::Buffer>& input, const TileUpdate& frame,
                       const std::shared_ptr<platform::gpu::Texture>& texture);
};

}  // namespace morvane::codec
