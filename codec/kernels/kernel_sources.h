#pragma once

#include <string_view>

namespace morvane::codec::kernels {

// The GLSL texts of codec/kernels/, embedded at build time (embed_kernels.cmake) and compiled by
// the GPU layer at run time.
extern const std::string_view gpuShaderSource;
extern const std::string_view textureShaderSource;

}  // namespace morvane::codec::kernels
