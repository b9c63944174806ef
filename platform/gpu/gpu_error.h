#pragma once

#include <stdexcept>
#include <string>

namespace morvane::platform::gpu {

// A failure of the GPU platform itself (the Vulkan driver, the shader compiler or a misuse of the
// layer), carrying the library's own text. It passes through the codec unchanged, as every
// platform error does.
class GpuError : public std::runtime_error {
  public:
    explicit GpuError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace morvane::platform::gpu
