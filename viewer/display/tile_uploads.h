#pragma once

#include <memory>

#include "viewer/display/tile_upload.h"

namespace morvane::platform::gpu {
class Device;
}  // namespace morvane::platform::gpu

namespace morvane::viewer::display {

// The three uploads of one device side by side: the BC block copy for an update with a texture
// format, the palette-block rebuild for one with block metadata, the copy of raw tiles for the
// rest. Throws the block renderer's and its shader compiler's errors unchanged when made.
class TileUploads {
  public:
    explicit TileUploads(std::shared_ptr<platform::gpu::Device> device);
    ~TileUploads();
    TileUploads(const TileUploads&) = delete;
    TileUploads& operator=(const TileUploads&) = delete;

    // The upload that writes `update`.
    TileUpload& forUpdate(const codec::TileUpdate& update) const;

  private:
    std::unique_ptr<TileUpload> raw_;
    std::unique_ptr<TileUpload> blocks_;
    std::unique_ptr<TileUpload> texture_;
};

}  // namespace morvane::viewer::display
