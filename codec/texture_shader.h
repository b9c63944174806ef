#pragma once

#include <string_view>

namespace morvane::codec {

// The kernel text of the BC texture path (codec/kernels/texture_shader.glsl), compiled at run
// time: change detection per tile, BC7 or BC1 block encoding chosen by the specialization constant
// `bc_format`, and nearest sampling of a BC texture for the self-check.
struct TextureShader {
    static std::string_view source();

    static constexpr const char* findChanges = "find_texture_changes";
    static constexpr const char* encode = "encode_texture";
    static constexpr const char* sample = "sample_texture";
    // Specialization constant 0: 7 selects BC7, every other value BC1.
    static constexpr unsigned formatConstant = 0;
};

}  // namespace morvane::codec
