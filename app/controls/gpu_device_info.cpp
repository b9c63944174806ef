#include "app/controls/gpu_device_info.h"

#include "platform/gpu/device.h"

#include <exception>

namespace morvane::app {

GpuDeviceInfo::GpuDeviceInfo(DeviceSource source) : source_(std::move(source)) {
    if (!source_) source_ = [] { return platform::gpu::Device::systemDefault(); };
}

std::optional<std::string> GpuDeviceInfo::defaultDeviceName() {
    if (name_) return name_;
    try {
        if (const auto device = source_()) name_ = device->name();
    } catch (const std::exception&) {
        // A driver that fails leaves the report without a GPU name.
    }
    return name_;
}

}  // namespace morvane::app
