#pragma once

#include <vulkan/vulkan.h>

namespace morvane::platform::gpu {

// The name of a Vulkan result code, such as "VK_ERROR_OUT_OF_DEVICE_MEMORY".
const char* resultName(VkResult result);

// True for the two results that mean an allocation could not be had: the layer turns those into a
// missing object, as the platform's own makers return none.
bool isOutOfMemory(VkResult result);

// The one wrapper around Vulkan calls: any result below VK_SUCCESS throws GpuError with the call's
// name and the result's name.
void check(VkResult result, const char* call);

}  // namespace morvane::platform::gpu
