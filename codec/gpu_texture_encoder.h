#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "codec/block_compression_workspace.h"
#include "codec/desktop_texture_format.h"
#include "codec/encoded_tiles.h"
#include "codec/tile_storage.h"
#include "codec/top_strip_observer.h"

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

// The sending side's BC texture encoder: one captured frame at a time becomes a "QKBC" packet. The
// GPU finds the changed 128 x 64 tiles against a private copy of the last frame that passed the GPU
// and encodes every block of those tiles as BC7 or BC1; the processor gathers the blocks into the
// packet's run layout, compresses them and writes the packet. The first frame, the first after a
// change of size and the first after a change of format are full. One caller at a time; each call
// waits for its GPU work.
class GPUTextureEncoder {
  public:
    // Throws VarnoError "Metal texture encoder is unavailable.", "Missing BC encoder." or "Could not
    // prepare BC capture encoding.", and shader and pipeline errors unchanged.
    explicit GPUTextureEncoder(std::shared_ptr<platform::gpu::Device> device);
    ~GPUTextureEncoder();
    GPUTextureEncoder(const GPUTextureEncoder&) = delete;
    GPUTextureEncoder& operator=(const GPUTextureEncoder&) = delete;

    // A captured BGRA pixel buffer; none when no tile changed. Throws "BC capture needs BGRA
    // pixels.", "Could not map the capture for BC encoding." and what encode(texture) throws.
    std::optional<EncodedTiles> encode(const std::shared_ptr<platform::image::PixelBuffer>& pixelBuffer,
                                       std::uint64_t id, DesktopTextureFormat format);
    // A BGRA8 texture whose sides are multiples of 4; none when no tile changed. Throws "Invalid BC
    // capture dimensions.", "Could not allocate BC encoding resources.", and GPU, storage and
    // compression errors unchanged. A frame that passed the GPU is the baseline even if a later
    // step throws.
    std::optional<EncodedTiles> encode(const std::shared_ptr<platform::gpu::Texture>& texture,
                                       std::uint64_t id, DesktopTextureFormat format);

    const std::shared_ptr<platform::gpu::Device>& device() const noexcept { return device_; }
    // The diagnostic told about the top rows of each frame; none by default. Set it between frames.
    void setTopStripObserver(std::shared_ptr<TopStripObserver> observer) { topStrip_ = std::move(observer); }

  private:
    // Drops every resource of the old picture size and makes them for the new one; a resource that
    // could not be made is missing afterwards, which the frame then reports.
    void reallocate(std::uint32_t width, std::uint32_t height);

    // The top rows of a frame that the top-strip observer is shown; `watched` is false without an
    // observer or without two strip buffers large enough for them.
    struct StripCopy {
        std::uint32_t rows = 0;
        std::size_t bytes = 0;
        bool watched = false;
    };
    StripCopy stripCopy(std::uint32_t width, std::uint32_t height) const;
    // The GPU pass: copies the frame into the current copy (and its top rows into the current
    // strip when watched), marks the tiles that differ from the other copy (every tile when `full`)
    // in `dirty` and encodes all tiles into `output`, then waits. Throws "Could not allocate BC
    // encoding resources." and GPU errors; once the GPU has finished, the frame is the baseline.
    void encodeOnGpu(const std::shared_ptr<platform::gpu::Texture>& texture, DesktopTextureFormat format,
                     bool full, const StripCopy& strip);
    // Shows the observer this frame's and the last frame's strips and the marked tiles among them
    // (none for a full frame), then swaps the strips.
    void watchTopStrip(const StripCopy& strip, std::uint32_t width, std::int64_t tiles, bool full);
    // The tiles the GPU pass marked, in ascending order.
    std::vector<std::uint16_t> changedTiles(std::int64_t tiles) const;
    // Gathers the blocks of the `sent` tiles from `output` into `compact` in the packet's run
    // layout; returns their byte count.
    std::int64_t gatherBlocks(const std::vector<std::uint16_t>& sent, std::uint32_t width, std::int64_t tiles,
                              DesktopTextureFormat format);

    std::shared_ptr<platform::gpu::Device> device_;
    std::shared_ptr<platform::gpu::CommandQueue> queue_;
    std::shared_ptr<platform::gpu::ComputePipeline> pipeline_;
    std::shared_ptr<platform::gpu::ComputePipeline> motionPipeline_;
    std::shared_ptr<platform::gpu::ComputePipeline> changePipeline_;
    std::unique_ptr<platform::gpu::TextureCache> cache_;
    std::vector<std::shared_ptr<platform::gpu::Texture>> copies_;
    std::int64_t current_ = 0;
    bool hasBaseline_ = false;
    std::shared_ptr<platform::gpu::Buffer> output_;
    std::shared_ptr<platform::gpu::Buffer> dirty_;
    std::shared_ptr<TileStorage> compact_;
    std::optional<DesktopTextureFormat> lastFormat_;
    BlockCompressionWorkspace compressor_;
    std::shared_ptr<TopStripObserver> topStrip_;
    // Two copies of the frame's top rows for the top-strip observer. Nothing fills them, so the
    // observer is never fed; they are emptied at every reallocation.
    std::vector<std::shared_ptr<platform::gpu::Buffer>> strips_;
    std::int64_t strip_ = 0;
};

}  // namespace morvane::codec
