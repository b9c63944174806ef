#pragma once

#include <vulkan/vulkan.h>

namespace morvane::platform::gpu {

// A zeroed Vulkan structure with its type tag set.
template <class T>
T vulkanStruct(VkStructureType type) {
    T value{};
    value.sType = type;
    return value;
}

}  // namespace morvane::platform::gpu
