/*
 * Hands out the kernel text held in the kernel sources.
 */
#include "codec/texture_shader.h"

#include "codec/kernels/kernel_sources.h"

namespace morvane::codec {

std::string_view TextureShader::source() {
    return kernels::textureShaderSource;
}

}  // namespace morvane::codec
