#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <vector>

namespace morvane::platform::gpu {

// The two descriptor sets of every pipeline of the layer (buffers in set 0, textures in set 1) and
// the pipeline layout over them. Throws GpuError when the driver refuses; what was made before the
// failure is left in the outputs for the caller's destructor.
void makePipelineLayout(VkDevice device,
                        const std::array<std::vector<VkDescriptorSetLayoutBinding>, 2>& bindings,
                        std::array<VkDescriptorSetLayout, 2>& setLayouts, VkPipelineLayout& layout);

}  // namespace morvane::platform::gpu
