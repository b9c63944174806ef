#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "codec/gpu_shader.h"

namespace morvane::platform::gpu {
class Buffer;
class CommandBuffer;
class ComputePipeline;
class Device;
class Texture;
}  // namespace morvane::platform::gpu

namespace morvane::codec {

// Rebuilds the tiles of a palette-block update into the picture texture with the `qk_decode`
// kernel: one 512-thread group per listed tile, encoded into the caller's command buffer (the
// caller commits). Large inputs can be staged into GPU-private memory first. The tile words
// themselves were checked by the block decoder; the renderer checks the table's length and the
// words' extent against the input before it encodes anything. One thread at a time.
class GPUBlockRenderer {
  public:
    static constexpr std::size_t maximumEntries = 5'400;
    static constexpr std::uint64_t maximumExtentWords = 16'588'800;
    static constexpr std::uint64_t stagingThresholdWords = 262'144;
    static constexpr std::size_t stagingGranule = 1'048'576;

    // `privateUploads` unset means: stage exactly when the device has no unified memory.
    // `source` is the kernel text (the embedded one; tests hand in altered texts). Throws the
    // compiler's GpuError, "Missing GPU decoder kernel." or "GPU decoder needs 512-thread
    // workgroups.".
    explicit GPUBlockRenderer(std::shared_ptr<platform::gpu::Device> device,
                              std::optional<bool> privateUploads = std::nullopt,
                              std::string_view source = GPUShader::source());

    // Encodes (optionally) a staging copy pass and one compute pass that rebuild the tiles listed
    // in `entries` (tile number, word offset, word count per tile) from `input` into `texture`.
    // Throws "Invalid GPU reconstruction metadata count.", "GPU reconstruction input exceeds its
    // allocation.", "Could not stage a large update in GPU memory." or "Could not allocate GPU
    // reconstruction resources." before it encodes the compute pass.
    void encode(platform::gpu::CommandBuffer& command, const std::shared_ptr<platform::gpu::Buffer>& input,
                std::span<const std::uint32_t> entries,
                const std::shared_ptr<platform::gpu::Texture>& texture);

    const std::shared_ptr<platform::gpu::Device>& device() const noexcept { return device_; }
    bool privateUploads() const noexcept { return privateUploads_; }
    // The kept staging buffer; none until an update was staged.
    const std::shared_ptr<platform::gpu::Buffer>& privateInput() const noexcept { return privateInput_; }

  private:
    std::shared_ptr<platform::gpu::Device> device_;
    std::shared_ptr<platform::gpu::ComputePipeline> pipeline_;
    bool privateUploads_;
    std::shared_ptr<platform::gpu::Buffer> privateInput_;
};

}  // namespace morvane::codec
