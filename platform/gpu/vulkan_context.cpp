/*
 * Picks a memory type for an allocation and makes the allocation. allocateMemory relies on
 * memoryType for the index and separates the failures it reports as a null handle from those that
 * throw.
 */
#include "platform/gpu/vulkan_context.h"

#include "platform/gpu/vulkan_check.h"
#include "platform/gpu/vulkan_struct.h"

namespace morvane::platform::gpu {

int VulkanContext::memoryType(std::uint32_t typeBits, VkMemoryPropertyFlags required,
                              VkMemoryPropertyFlags preferred) const {
    int fallback = -1;
    for (std::uint32_t index = 0; index < memory.memoryTypeCount; ++index) {
        // Bit n of typeBits allows type n: 0b0110 allows types 1 and 2 only.
        if ((typeBits & (1u << index)) == 0) continue;
        const VkMemoryPropertyFlags flags = memory.memoryTypes[index].propertyFlags;
        if ((flags & required) != required) continue;
        if ((flags & preferred) == preferred) return static_cast<int>(index);
        // Keeps the first type that fits, while the search goes on for one with the preferred
        // flags too.
        if (fallback < 0) fallback = static_cast<int>(index);
    }
    return fallback;
}

VkDeviceMemory VulkanContext::allocateMemory(const VkMemoryRequirements& requirements,
                                             VkMemoryPropertyFlags required,
                                             VkMemoryPropertyFlags preferred) const {
    const int type = memoryType(requirements.memoryTypeBits, required, preferred);
    // A type of -1 must be caught before the cast to unsigned below.
    if (type < 0 || requirements.size > maxMemoryAllocationSize) return VK_NULL_HANDLE;
    auto allocation = vulkanStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex = static_cast<std::uint32_t>(type);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult allocated = vkAllocateMemory(device, &allocation, nullptr, &memory);
    // Must come before check, which would throw for these results.
    if (isOutOfMemory(allocated)) return VK_NULL_HANDLE;
    check(allocated, "vkAllocateMemory");
    return memory;
}

}  // namespace morvane::platform::gpu
