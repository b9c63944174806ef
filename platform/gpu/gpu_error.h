#pragma once

#include <stdexcept>
#include <string>

namespace morvane::platform::gpu {

// A failure of the GPU platform itself (the Vulkan driver, the shader compiler or a misuse of the
// layer), carrying the library's own text. It passes through the codec unchanged, as every
// platform error does.
class GpuError : public std::runtime_error {
  public:
    explicit GpuError(const std::string& message, bool deviceLost = false)
        : std::runtime_error(message), deviceLost_(deviceLost) {}

    // The device can take no more work: whatever was made on it has to be made again on a new one.
    bool deviceLost() const noexcept { return deviceLost_; }

  private:
    bool deviceLost_;
};

}  // namespace morvane::platform::gpu
