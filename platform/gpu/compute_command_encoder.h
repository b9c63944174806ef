#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/gpu/gpu_types.h"

namespace morvane::platform::gpu {

class Buffer;
class CommandBuffer;
class ComputePipeline;
struct Pass;
class Texture;

// Records dispatches into one compute pass. Bindings persist from dispatch to dispatch; each
// dispatch is checked against what the kernel declares before anything reaches the driver, and
// misuse throws GpuError. Dispatches of one pass run one after the other.
class ComputeCommandEncoder {
  public:
    explicit ComputeCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer);
    // Ends the pass when endEncoding was not called.
    ~ComputeCommandEncoder();
    ComputeCommandEncoder(const ComputeCommandEncoder&) = delete;
    ComputeCommandEncoder& operator=(const ComputeCommandEncoder&) = delete;

    void setComputePipelineState(std::shared_ptr<ComputePipeline> pipeline);
    void setBuffer(std::shared_ptr<Buffer> buffer, std::size_t offset, std::uint32_t index);
    // Copies the bytes now, into a small buffer of the command buffer's own.
    void setBytes(const void* bytes, std::size_t length, std::uint32_t index);
    void setTexture(std::shared_ptr<Texture> texture, std::uint32_t index);
    // `threadsPerThreadgroup` must be the kernel's declared threadgroup size. No groups, no work.
    void dispatchThreadgroups(Size threadgroups, Size threadsPerThreadgroup);
    void memoryBarrier();
    void endEncoding();

  private:
    struct Bound {
        std::shared_ptr<Buffer> buffer;
        std::size_t offset = 0;
    };

    void requireOpen() const;

    std::shared_ptr<CommandBuffer> commandBuffer_;
    Pass* pass_;
    bool ended_ = false;
    std::shared_ptr<ComputePipeline> pipeline_;
    std::map<std::uint32_t, Bound> buffers_;
    std::map<std::uint32_t, std::shared_ptr<Texture>> textures_;
};

}  // namespace morvane::platform::gpu
