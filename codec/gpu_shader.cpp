/*
 * Hands out a view of the embedded kernel text.
 */
#include "codec/gpu_shader.h"

#include "codec/kernels/kernel_sources.h"

namespace morvane::codec {

std::string_view GPUShader::source() noexcept {
    return kernels::gpuShaderSource;
}

}  // namespace morvane::codec
