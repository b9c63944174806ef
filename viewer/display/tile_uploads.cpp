/*
 * Adapts the codec's block and texture renderers to the TileUpload interface, makes them once
 * beside the raw tile copy and picks one of the three for each update, so that the caller can
 * encode without knowing the kind.
 */
#include "viewer/display/tile_uploads.h"

#include <utility>

#include "codec/gpu_block_renderer.h"
#include "codec/gpu_texture_renderer.h"
#include "platform/gpu/device.h"
#include "viewer/display/raw_tile_upload.h"

namespace morvane::viewer::display {

namespace gpu = platform::gpu;

namespace {

class BlockTileUpload final : public TileUpload {
  public:
    explicit BlockTileUpload(std::shared_ptr<gpu::Device> device) : renderer_(std::move(device)) {}

    void encode(gpu::CommandBuffer& command, const std::shared_ptr<gpu::Buffer>& input,
                const codec::TileUpdate& update, const std::shared_ptr<gpu::Texture>& texture) override {
        // The metadata is dereferenced unchecked, so only an update that carries it may come here;
        // forUpdate chooses this upload under that condition.
        renderer_.encode(command, input, *update.blockMetadata, texture);
    }

  private:
    codec::GPUBlockRenderer renderer_;
};

class TextureTileUpload final : public TileUpload {
  public:
    void encode(gpu::CommandBuffer& command, const std::shared_ptr<gpu::Buffer>& input,
                const codec::TileUpdate& update, const std::shared_ptr<gpu::Texture>& texture) override {
        codec::GPUTextureRenderer::upload(command, input, update, texture);
    }
};

}  // namespace

TileUploads::TileUploads(std::shared_ptr<gpu::Device> device)
    : raw_(std::make_unique<RawTileUpload>()),
      blocks_(std::make_unique<BlockTileUpload>(std::move(device))),
      texture_(std::make_unique<TextureTileUpload>()) {}

TileUploads::~TileUploads() = default;

TileUpload& TileUploads::forUpdate(const codec::TileUpdate& update) const {
    // The order matters: an update with both a texture format and block metadata takes the BC
    // block copy.
    if (update.textureFormat) return *texture_;
    if (update.blockMetadata) return *blocks_;
    return *raw_;
}

}  // namespace morvane::viewer::display
