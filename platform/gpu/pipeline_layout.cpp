/*
 * Creates the two descriptor set layouts from their binding lists, then the pipeline layout that
 * refers to them by index.
 */
#include "platform/gpu/pipeline_layout.h"

#include <cstdint>

#include "platform/gpu/vulkan_check.h"
#include "platform/gpu/vulkan_struct.h"

namespace morvane::platform::gpu {

void makePipelineLayout(VkDevice device,
                        const std::array<std::vector<VkDescriptorSetLayoutBinding>, 2>& bindings,
                        std::array<VkDescriptorSetLayout, 2>& setLayouts, VkPipelineLayout& layout) {
    // A set with an empty list still gets a layout, so a kernel without textures keeps a set 1 and
    // the numbering holds. A failing step throws at once and leaves later outputs untouched, so
    // the caller must pass them in as null handles.
    for (std::size_t set = 0; set < bindings.size(); ++set) {
        auto info = vulkanStruct<VkDescriptorSetLayoutCreateInfo>(
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
        info.bindingCount = static_cast<std::uint32_t>(bindings[set].size());
        info.pBindings = bindings[set].data();
        check(vkCreateDescriptorSetLayout(device, &info, nullptr, &setLayouts[set]),
              "vkCreateDescriptorSetLayout");
    }
    auto layoutInfo = vulkanStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layoutInfo.setLayoutCount = static_cast<std::uint32_t>(setLayouts.size());
    layoutInfo.pSetLayouts = setLayouts.data();
    check(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout), "vkCreatePipelineLayout");
}

}  // namespace morvane::platform::gpu
