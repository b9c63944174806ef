#pragma once

#include "viewer/display/tile_upload.h"

namespace morvane::viewer::display {

// The copy of a raw-tile update's tiles into the picture texture, one copy per listed tile by the
// GPU's blit engine straight from `input`: listed tile k is read at byte k x 32,768 with rows of 512
// bytes, and tiles cut by the picture's right or bottom edge are clipped. Throws VarnoError "Could
// not create the tile upload encoder." without an encoder, and the layer's GpuError when a copy
// would reach outside the input or the texture.
class RawTileUpload final : public TileUpload {
  public:
    void encode(platform::gpu::CommandBuffer& command, const std::shared_ptr<platform::gpu::Buffer>& input,
                const codec::TileUpdate& update,
                const std::shared_ptr<platform::gpu::Texture>& texture) override;
};

}  // namespace morvane::viewer::display
