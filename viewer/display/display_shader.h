#pragma once

#include <string_view>

namespace morvane::viewer::display {

// The display shader: `vertexMain` covers the viewport with one triangle whose texture coordinates
// put the picture's first row at the top, `fragmentMain` samples the picture at fragment texture
// index 0 (linear, clamped, normalized) and returns it opaque.
std::string_view displayShaderSource();

}  // namespace morvane::viewer::display
