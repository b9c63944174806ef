#include "platform/gpu/vulkan_context.h"

namespace morvane::platform::gpu {

int VulkanContext::memoryType(std::uint32_t typeBits, VkMemoryPropertyFlags required,
                              VkMemoryPropertyFlags preferred) const {
    int fallback = -1;
    for (std::uint32_t index = 0; index < memory.memoryTypeCount; ++index) {
        if ((typeBits & (1u << index)) == 0) continue;
        const VkMemoryPropertyFlags flags = memory.memoryTypes[index].propertyFlags;
        if ((flags & required) != required) continue;
        if ((flags & preferred) == preferred) return static_cast<int>(index);
        if (fallback < 0) fallback = static_cast<int>(index);
    }
    return fallback;
}

}  // namespace morvane::platform::gpu
