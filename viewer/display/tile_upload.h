#pragma once

#include <memory>

#include "codec/tile_update.h"

namespace morvane::platform::gpu {
class Buffer;
class CommandBuffer;
class Texture;
}  // namespace morvane::platform::gpu

namespace morvane::viewer::display {

// One way of writing an update's tiles into the picture texture: encodes the GPU work into the
// caller's command buffer, reading the tiles from `input` (a buffer over the update's storage).
// Throws the kind's own errors before the command buffer is committed.
class TileUpload {
  public:
    virtual ~TileUpload() = default;

    virtual void encode(platform::gpu::CommandBuffer& command,
                        const std::shared_ptr<platform::gpu::Buffer>& input, const codec::TileUpdate& update,
                        const std::shared_ptr<platform::gpu::Texture>& texture) = 0;
};

}  // namespace morvane::viewer::display
