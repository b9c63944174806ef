/*
 * Turns VkResult codes into readable text and GpuError exceptions, keeping no state between calls.
 * A failing result goes from check() through failureText() to resultText() for its wording.
 * isOutOfMemory() stands outside that path, so a caller that wants to handle exhausted memory
 * without an exception must ask it before check().
 */
#include "platform/gpu/vulkan_check.h"

#include <string>

#include "platform/gpu/gpu_error.h"

namespace morvane::platform::gpu {

// Returns string literals, so the caller frees nothing. The phrases start in lower case and have
// no full stop because failureText() sets them inside a sentence.
const char* resultText(VkResult result) {
    switch (result) {
        case VK_SUCCESS:
            return "it succeeded";
        case VK_NOT_READY:
            return "it was not ready";
        case VK_TIMEOUT:
            return "it timed out";
        case VK_INCOMPLETE:
            return "the result was incomplete";
        case VK_ERROR_OUT_OF_HOST_MEMORY:
            return "out of memory";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY:
            return "out of GPU memory";
        case VK_ERROR_INITIALIZATION_FAILED:
            return "the GPU could not be initialised";
        case VK_ERROR_DEVICE_LOST:
            return "the GPU device was lost";
        case VK_ERROR_MEMORY_MAP_FAILED:
            return "GPU memory could not be mapped";
        case VK_ERROR_LAYER_NOT_PRESENT:
            return "a required driver layer is missing";
        case VK_ERROR_EXTENSION_NOT_PRESENT:
            return "a required driver extension is missing";
        case VK_ERROR_FEATURE_NOT_PRESENT:
            return "a required GPU feature is missing";
        case VK_ERROR_INCOMPATIBLE_DRIVER:
            return "the GPU driver is incompatible";
        case VK_ERROR_TOO_MANY_OBJECTS:
            return "too many GPU objects";
        case VK_ERROR_FORMAT_NOT_SUPPORTED:
            return "the GPU does not support the format";
        case VK_ERROR_FRAGMENTED_POOL:
            return "a GPU pool is fragmented";
        case VK_ERROR_OUT_OF_POOL_MEMORY:
            return "a GPU pool is exhausted";
        case VK_ERROR_INVALID_EXTERNAL_HANDLE:
            return "an external memory handle was refused";
        case VK_ERROR_FRAGMENTATION:
            return "GPU memory is fragmented";
        // Codes without a case share this text, VK_ERROR_OUT_OF_DATE_KHR among them.
        default:
            return "the GPU driver reported an error";
    }
}

std::string failureText(const char* call, VkResult result) {
    // `call` must not be null, since std::string is built from it.
    return std::string(call) + " failed: " + resultText(result) + ".";
}

bool isOutOfMemory(VkResult result) {
    return result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

void check(VkResult result, const char* call) {
    // Errors are negative; positive statuses such as VK_TIMEOUT (2) return silently, so a caller
    // that cares must inspect the result itself.
    if (result >= VK_SUCCESS) return;
    // The flag is true for a lost device alone.
    throw GpuError(failureText(call, result), result == VK_ERROR_DEVICE_LOST);
}

}  // namespace morvane::platform::gpu
