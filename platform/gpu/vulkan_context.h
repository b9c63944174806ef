#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>

namespace morvane::platform::gpu {

// The Vulkan objects behind one Device, shared by the layer's other types. Made and destroyed only
// by Device.
struct VulkanContext {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    std::uint32_t queueFamily = 0;
    VkPhysicalDeviceMemoryProperties memory{};
    VkPhysicalDeviceLimits limits{};
    VkDeviceSize maxMemoryAllocationSize = 0;
    // The one sampler of every texture a kernel reads: nearest, clamped, pixel coordinates. Kernels
    // read with texelFetch, or with textureLod at level 0 (the only sampling such a sampler allows).
    VkSampler sampler = VK_NULL_HANDLE;
    // The sampler of the display's fragment stage: linear, clamped, normalized coordinates.
    VkSampler linearSampler = VK_NULL_HANDLE;
    // The device was opened for presentation: surface and swapchain extensions, a graphics queue.
    bool presentation = false;
    // Present when the device imports host memory (VK_EXT_external_memory_host).
    PFN_vkGetMemoryHostPointerPropertiesEXT getMemoryHostPointerProperties = nullptr;
    VkDeviceSize hostPointerAlignment = 0;
    bool bgraStorageWrites = false;

    // A memory type allowed by `typeBits` that has every `required` flag, the one that also has
    // the `preferred` flags when there is one; -1 when none fits.
    int memoryType(std::uint32_t typeBits, VkMemoryPropertyFlags required,
                   VkMemoryPropertyFlags preferred = 0) const;
    // Memory for `requirements` of such a type. VK_NULL_HANDLE when no type fits, the size is above
    // the device's largest allocation or the device is out of memory, as the platform's makers
    // return none then; throws GpuError for any other failure of the driver.
    VkDeviceMemory allocateMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required,
                                  VkMemoryPropertyFlags preferred = 0) const;
};

}  // namespace morvane::platform::gpu
