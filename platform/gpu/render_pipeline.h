#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <memory>

#include "platform/gpu/gpu_types.h"

namespace morvane::platform::gpu {

class Device;
class Function;

struct RenderPipelineDescriptor {
    std::shared_ptr<Function> vertexFunction;
    std::shared_ptr<Function> fragmentFunction;
    // The colour attachment's format; drawables are BGRA8Unorm.
    PixelFormat colorPixelFormat = PixelFormat::bgra8Unorm;
};

// A vertex and a fragment stage drawing triangles into a drawable without vertex buffers (the
// vertex stage works from the vertex index). The fragment stage's textures bind in set 1 at their
// texture index, each sampled linearly with clamped, normalized coordinates. Viewport and scissor
// are set per draw.
class RenderPipeline {
  public:
    // Throws GpuError for a missing or wrong-stage function, a colour format other than
    // BGRA8Unorm, a device not opened for presentation, or when the driver refuses the pipeline.
    static std::shared_ptr<RenderPipeline> make(std::shared_ptr<Device> device,
                                                const RenderPipelineDescriptor& descriptor);
    ~RenderPipeline();
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;

    // For the layer.
    VkPipeline handle() const noexcept { return pipeline_; }
    VkPipelineLayout layout() const noexcept { return layout_; }
    VkDescriptorSetLayout textureSetLayout() const noexcept { return setLayouts_[1]; }
    // Texture indices the fragment stage reads.
    const std::array<bool, 8>& textureSlots() const noexcept { return slots_; }

  private:
    explicit RenderPipeline(std::shared_ptr<Device> device) : device_(std::move(device)) {}
    void create(const RenderPipelineDescriptor& descriptor);

    std::shared_ptr<Device> device_;
    std::array<VkDescriptorSetLayout, 2> setLayouts_{VK_NULL_HANDLE, VK_NULL_HANDLE};
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    VkRenderPass renderPass_ = VK_NULL_HANDLE;
    VkPipeline pipeline_ = VK_NULL_HANDLE;
    std::array<bool, 8> slots_{};
};

}  // namespace morvane::platform::gpu
