#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane::codec {

// The palette-block kernels' GLSL text (codec/kernels/gpu_shader.glsl, embedded at build time and
// compiled at run time): `qk_encode` packs the changed tiles of a captured frame into
// palette-block words, `qk_decode` rebuilds listed tiles from such words into the picture. Both
// run one 512-thread group per tile, one thread per 4 x 4 block.
struct GPUShader {
    static constexpr const char* encodeKernel = "qk_encode";
    static constexpr const char* decodeKernel = "qk_decode";

    static std::string_view source() noexcept;
};

}  // namespace morvane::codec
