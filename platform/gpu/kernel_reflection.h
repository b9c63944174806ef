#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace morvane::platform::gpu {

// What the layer needs to know of a compiled kernel, read from its SPIR-V: the resources it binds,
// its fixed threadgroup size and its specialization constants.
struct KernelReflection {
    enum class Kind { storageBuffer, sampledTexture, storageTexture };

    struct Binding {
        std::uint32_t set = 0;
        std::uint32_t binding = 0;
        Kind kind = Kind::storageBuffer;
        // False for buffers and images declared readonly.
        bool writable = true;
    };

    std::vector<Binding> bindings;
    std::uint32_t threadsPerThreadgroup[3] = {1, 1, 1};
    std::vector<std::uint32_t> specializationIds;

    // Throws GpuError for SPIR-V the layer cannot bind: resource kinds other than storage buffers
    // and textures, buffers outside set 0, textures outside set 1, or a threadgroup size set by
    // specialization constants.
    static KernelReflection read(std::span<const std::uint32_t> spirv);
};

}  // namespace morvane::platform::gpu
