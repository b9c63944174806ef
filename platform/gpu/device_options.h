#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace morvane::platform::gpu {

// How a Device is made. Besides validation these are seams: they let tests take a capability away
// from a device that has it, so the paths for lesser GPUs run on the test machine too.
struct DeviceOptions {
    // Loads the Khronos validation layer and records its messages in ValidationLog.
    bool validation = false;
    // Opens the device for presenting to windows: the surface, X11-surface and swapchain extensions
    // and one queue family for compute, graphics and presentation. No device without them.
    bool presentation = false;
    // The device reports no BC texture support and makes no BC textures.
    bool disableBCTextures = false;
    // Buffers over host memory take the copying path even where the device could import the memory.
    bool disableHostMemoryImport = false;
    // A lower limit of threads per threadgroup than the device's own.
    std::optional<std::uint32_t> maximumThreadsPerThreadgroup;
    // Asked at every commit; a text makes the device refuse the submission, and the command buffer
    // ends with that error as it would after the device was lost.
    std::function<std::optional<std::string>()> submissionFault;

    // Validation on when MORVANE_GPU_VALIDATION is "1"; nothing else is taken from the environment.
    static DeviceOptions fromEnvironment();
};

}  // namespace morvane::platform::gpu
