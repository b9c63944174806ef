#pragma once

#include <string_view>

namespace morvane::platform::gpu::testing {

// Small kernels that exercise the layer: each section is one kernel.
inline constexpr std::string_view testKernels = R"glsl(
#version 460
#ifdef MORVANE_KERNEL_add_constant
layout(local_size_x = 64) in;
layout(constant_id = 0) const uint addend = 1u;
layout(set = 0, binding = 0) readonly buffer Source { uint words[]; } source;
layout(set = 0, binding = 1) writeonly buffer Target { uint words[]; } target;
void main() {
    const uint i = gl_GlobalInvocationID.x;
    target.words[i] = source.words[i] + addend;
}
#endif

#ifdef MORVANE_KERNEL_fill_picture
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) readonly buffer Words { uint words[]; } pixels;
layout(set = 1, binding = 0) uniform writeonly image2D picture;
void main() {
    const ivec2 size = imageSize(picture);
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    const uint word = pixels.words[p.y * size.x + p.x];
    imageStore(picture, p, vec4(float((word >> 16) & 255u), float((word >> 8) & 255u), float(word & 255u),
                                float(word >> 24)) / 255.0);
}
#endif

#ifdef MORVANE_KERNEL_read_picture
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform sampler2D picture;
layout(set = 0, binding = 0) writeonly buffer Words { uint words[]; } pixels;
void main() {
    const ivec2 size = textureSize(picture, 0);
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    const uvec4 c = uvec4(floor(clamp(texelFetch(picture, p, 0), 0.0, 1.0) * 255.0 + 0.5));
    pixels.words[p.y * size.x + p.x] = c.b | (c.g << 8) | (c.r << 16) | (c.a << 24);
}
#endif

#ifdef MORVANE_KERNEL_wide_groups
layout(local_size_x = 1024) in;
layout(set = 0, binding = 0) writeonly buffer Target { uint words[]; } target;
void main() { target.words[gl_GlobalInvocationID.x] = 1u; }
#endif
)glsl";

}  // namespace morvane::platform::gpu::testing
