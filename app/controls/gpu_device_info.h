#pragma once

#include "diagnostics/graphics_device_info.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane::platform::gpu {
class Device;
}

namespace morvane::app {

// The support report's GPU name: the name of the GPU layer's default device. Opening a device
// costs a moment, so the name is looked up once it is first asked for and then kept; while no
// device opens it is asked again each time.
class GpuDeviceInfo final : public diagnostics::GraphicsDeviceInfo {
  public:
    using DeviceSource = std::function<std::shared_ptr<platform::gpu::Device>()>;
    // By default the layer's system default device.
    explicit GpuDeviceInfo(DeviceSource source = {});

    std::optional<std::string> defaultDeviceName() override;

  private:
    DeviceSource source_;
    std::optional<std::string> name_;
};

}  // namespace morvane::app
