#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/gpu/gpu_types.h"
#include "platform/gpu/kernel_reflection.h"

namespace morvane::platform::gpu {

class Device;
class Function;

// One kernel made ready to dispatch, with its constant values applied. Its threadgroup size is the
// one the kernel declares; dispatches must use exactly that size.
class ComputePipeline {
  public:
    // Throws GpuError when the driver refuses the pipeline.
    static std::shared_ptr<ComputePipeline> make(std::shared_ptr<Device> device, const Function& function);
    ~ComputePipeline();
    ComputePipeline(const ComputePipeline&) = delete;
    ComputePipeline& operator=(const ComputePipeline&) = delete;

    const std::string& name() const noexcept { return name_; }
    // The most threads a threadgroup of this pipeline may have on its device.
    std::uint32_t maxTotalThreadsPerThreadgroup() const noexcept { return maxThreads_; }
    Size threadsPerThreadgroup() const noexcept { return threads_; }
    const KernelReflection& reflection() const noexcept { return reflection_; }

    // For the layer. A kernel whose threadgroup is larger than the device allows has no Vulkan
    // pipeline: it can be made and asked about, but not dispatched.
    bool dispatchable() const noexcept { return pipeline_ != VK_NULL_HANDLE; }
    VkPipeline handle() const noexcept { return pipeline_; }
    VkPipelineLayout layout() const noexcept { return layout_; }
    VkDescriptorSetLayout setLayout(std::uint32_t set) const noexcept { return setLayouts_[set]; }

  private:
    explicit ComputePipeline(std::shared_ptr<Device> device);
    void create(const Function& function);

    std::shared_ptr<Device> device_;
    std::string name_;
    std::uint32_t maxThreads_ = 0;
    Size threads_;
    KernelReflection reflection_;
    std::array<VkDescriptorSetLayout, 2> setLayouts_{VK_NULL_HANDLE, VK_NULL_HANDLE};
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    VkPipeline pipeline_ = VK_NULL_HANDLE;
};

}  // namespace morvane::platform::gpu
