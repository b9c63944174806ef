#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "codec/block_compression_workspace.h"
#include "codec/encoded_tiles.h"
#include "codec/gpu_shader.h"
#include "codec/tile_storage.h"

namespace morvane::platform::gpu {
class Buffer;
class CommandQueue;
class ComputePipeline;
class Device;
class Texture;
class TextureCache;
}  // namespace morvane::platform::gpu

namespace morvane::platform::image {
class PixelBuffer;
}

namespace morvane::codec {

// The sending side's palette-block encoder: one captured frame at a time becomes a "QKG3" packet.
// The `qk_encode` kernel compares every tile with a private copy of the last frame and packs each
// changed tile, reserving its room in a shared output buffer with an atomic cursor; the processor
// checks the kernel's tile table, gathers the tiles in tile order, compresses them and writes the
// packet. The first frame and the first after a change of size are full. One caller at a time;
// each call waits for its GPU work.
class GPUBlockEncoder {
  public:
    // Throws VarnoError "Metal encoder is unavailable.", "Missing GPU encoder kernel.", "GPU encoder
    // needs 512-thread workgroups.", and shader and pipeline errors unchanged. `kernelSource` is the
    // text `qk_encode` is compiled from (tests hand in altered ones).
    explicit GPUBlockEncoder(std::shared_ptr<platform::gpu::Device> device,
                             std::string_view kernelSource = GPUShader::source());
    ~GPUBlockEncoder();
    GPUBlockEncoder(const GPUBlockEncoder&) = delete;
    GPUBlockEncoder& operator=(const GPUBlockEncoder&) = delete;

    // A captured BGRA pixel buffer; none when no tile changed. Throws "GPU capture needs BGRA
    // pixels.", "Could not map the captured image to the GPU." and what encode(texture) throws.
    std::optional<EncodedTiles> encode(const std::shared_ptr<platform::image::PixelBuffer>& pixelBuffer,
                                       std::uint64_t id);
    // A BGRA8 texture of 1...5120 x 1...2880; none when no tile changed. Throws "Invalid GPU
    // capture size/format.", "Could not allocate GPU encoder resources.", "Could not update GPU
    // capture baseline.", the "Invalid GPU encoder output on ..." text for a tile table out of
    // bounds, "Could not encode GPU block packet.", and GPU, storage and compression errors
    // unchanged. A frame that passed the GPU is the baseline even if a later step throws.
    std::optional<EncodedTiles> encode(const std::shared_ptr<platform::gpu::Texture>& texture,
                                       std::uint64_t id);

    const std::shared_ptr<platform::gpu::Device>& device() const noexcept { return device_; }

  private:
    // The packet's tile table (tile, word offset, word count per changed tile, in tile order) and
    // the bytes gathered into `compact` for it.
    struct GatheredTiles {
        std::vector<std::uint32_t> table;
        std::uint64_t bytes = 0;
    };

    // Drops every resource of the old picture size and makes them for the new one, the baseline
    // last; a resource that could not be made is missing afterwards, which the frame then reports.
    void reallocate(std::uint32_t width, std::uint32_t height);
    // The GPU pass: `qk_encode` packs every tile that differs from the baseline (every tile when
    // `full`) into `output` and records it in `metadata`, then the frame is copied into the
    // baseline; waits for it. Throws "Could not allocate GPU encoder resources.", "Could not update
    // GPU capture baseline." and GPU errors; once the GPU has finished, the frame is the baseline.
    void encodeOnGpu(const std::shared_ptr<platform::gpu::Texture>& texture, std::int64_t tiles, bool full);
    // Checks the kernel's tile table and copies the recorded tiles into `compact` in tile order;
    // throws the "Invalid GPU encoder output on ..." text for an entry out of bounds.
    GatheredTiles gatherTiles(std::uint64_t id, std::uint32_t width, std::uint32_t height,
                              std::int64_t tiles);
    // Compresses the gathered tiles and writes the packet: header, tile table, payload. Throws
    // "Could not encode GPU block packet." and compression errors.
    std::vector<std::uint8_t> makePacket(std::uint32_t width, std::uint32_t height, std::uint64_t id,
                                         bool full, const GatheredTiles& gathered);

    std::shared_ptr<platform::gpu::Device> device_;
    std::shared_ptr<platform::gpu::CommandQueue> queue_;
    std::shared_ptr<platform::gpu::ComputePipeline> pipeline_;
    std::unique_ptr<platform::gpu::TextureCache> cache_;
    std::shared_ptr<platform::gpu::Texture> previous_;
    std::shared_ptr<platform::gpu::Buffer> output_;
    std::shared_ptr<platform::gpu::Buffer> metadata_;
    std::shared_ptr<platform::gpu::Buffer> counter_;
    std::shared_ptr<TileStorage> compact_;
    BlockCompressionWorkspace compressor_;
};

}  // namespace morvane::codec
