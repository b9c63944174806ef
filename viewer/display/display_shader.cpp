/*
 * Holds both shader stages in one source text; a stage is compiled in only when its
 * MORVANE_KERNEL_ macro is defined.
 */
#include "viewer/display/display_shader.h"

namespace morvane::viewer::display {

std::string_view displayShaderSource() {
    // The corners get texture coordinates (0, 1), (2, 1) and (0, -1), so the visible part of the
    // oversized triangle spans exactly 0 to 1 both ways.
    static constexpr std::string_view source = R"glsl(#version 460
#ifdef MORVANE_KERNEL_vertexMain
layout(location = 0) out vec2 texCoord;
void main() {
    const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    const vec2 corner = corners[gl_VertexIndex];
    texCoord = vec2((corner.x + 1.0) * 0.5, (1.0 - corner.y) * 0.5);
    // Clip space points y down here: negated, the corners keep their place on the screen.
    gl_Position = vec4(corner.x, -corner.y, 0.0, 1.0);
}
#endif
#ifdef MORVANE_KERNEL_fragmentMain
layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 colour;
layout(set = 1, binding = 0) uniform sampler2D picture;
void main() {
    colour = vec4(texture(picture, texCoord).rgb, 1.0);
}
#endif
)glsl";
    return source;
}

}  // namespace morvane::viewer::display
