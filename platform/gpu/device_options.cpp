/*
 * Fills DeviceOptions from the process environment by exact comparison, so an unset variable,
 * "true" or "01" leaves validation off.
 */
#include "platform/gpu/device_options.h"

#include <cstdlib>
#include <cstring>

namespace morvane::platform::gpu {

DeviceOptions DeviceOptions::fromEnvironment() {
    DeviceOptions options;
    const char* validation = std::getenv("MORVANE_GPU_VALIDATION");
    options.validation = validation != nullptr && std::strcmp(validation, "1") == 0;
    return options;
}

}  // namespace morvane::platform::gpu
