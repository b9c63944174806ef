#pragma once

#include <vulkan/vulkan.h>

#include <string>

namespace morvane::platform::gpu {

// What a Vulkan result means, in words a status can show ("out of GPU memory").
const char* resultText(VkResult result);

// The sentence for a failed call: "vkQueueSubmit failed: the GPU device was lost."
std::string failureText(const char* call, VkResult result);

// True for the two results that mean an allocation could not be had: the layer turns those into a
// missing object, as the platform's own makers return none.
bool isOutOfMemory(VkResult result);

// The one wrapper around Vulkan calls: any result below VK_SUCCESS throws GpuError with the call's
// name and what the result means (failureText).
void check(VkResult result, const char* call);

}  // namespace morvane::platform::gpu
