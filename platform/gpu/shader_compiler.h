#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/gpu_types.h"

namespace morvane::platform::gpu {

// Turns one kernel of a GLSL compute text into SPIR-V for Vulkan 1.2 with glslang, at run time.
// A text holds several kernels; each is a section that defines main() only when the macro
// MORVANE_KERNEL_<name> is defined, which the compiler defines for the kernel it builds:
//
//     #ifdef MORVANE_KERNEL_qk_decode
//     layout(local_size_x = 512) in;
//     void main() { ... }
//     #endif
//
// Buffers bind in descriptor set 0 (binding = buffer index), textures in set 1 (binding =
// texture index), as the platform's separate buffer and texture argument tables.
class ShaderCompiler {
  public:
    // None when the text has no section for the kernel. Throws GpuError with the compiler's log
    // when the text or the kernel name is not valid.
    static std::optional<std::vector<std::uint32_t>> compileKernel(std::string_view source,
                                                                   const std::string& kernel);
    // The same for a function of any stage; vertex and fragment functions are sections of the text
    // in the same way, under the same macro.
    static std::optional<std::vector<std::uint32_t>> compile(std::string_view source, const std::string& name,
                                                             ShaderStage stage);
};

}  // namespace morvane::platform::gpu
