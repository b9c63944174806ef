#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/gpu/gpu_types.h"

namespace morvane::platform::gpu {

class Buffer;
class CommandBuffer;
struct Pass;
class Texture;

// Records copies into one blit pass. Rows are counted in bytes, as rows of 4 x 4 blocks for BC
// textures; a copy must lie inside both its source and its destination, and BC regions must
// start on a block and end on a block or at the texture's edge. Misuse throws GpuError before
// anything reaches the driver; copies of nothing are left out.
class BlitCommandEncoder {
  public:
    explicit BlitCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer);
    // Ends the pass when endEncoding was not called.
    ~BlitCommandEncoder();
    BlitCommandEncoder(const BlitCommandEncoder&) = delete;
    BlitCommandEncoder& operator=(const BlitCommandEncoder&) = delete;

    void copy(std::shared_ptr<Buffer> source, std::size_t sourceOffset, std::shared_ptr<Buffer> destination,
              std::size_t destinationOffset, std::size_t size);
    // `sourceBytesPerImage` matters only for depths above 1, which 2-D textures do not have.
    void copy(std::shared_ptr<Buffer> source, std::size_t sourceOffset, std::size_t sourceBytesPerRow,
              std::size_t sourceBytesPerImage, Size sourceSize, std::shared_ptr<Texture> destination,
              std::uint32_t destinationSlice, std::uint32_t destinationLevel, Origin destinationOrigin);
    void copy(std::shared_ptr<Texture> source, std::uint32_t sourceSlice, std::uint32_t sourceLevel,
              Origin sourceOrigin, Size sourceSize, std::shared_ptr<Buffer> destination,
              std::size_t destinationOffset, std::size_t destinationBytesPerRow,
              std::size_t destinationBytesPerImage);
    void copy(std::shared_ptr<Texture> source, std::uint32_t sourceSlice, std::uint32_t sourceLevel,
              Origin sourceOrigin, Size sourceSize, std::shared_ptr<Texture> destination,
              std::uint32_t destinationSlice, std::uint32_t destinationLevel, Origin destinationOrigin);
    void endEncoding();

  private:
    void requireOpen() const;
    void checkDevice(const std::shared_ptr<Buffer>& buffer) const;
    void checkDevice(const std::shared_ptr<Texture>& texture) const;

    std::shared_ptr<CommandBuffer> commandBuffer_;
    Pass* pass_;
    bool ended_ = false;
};

}  // namespace morvane::platform::gpu
