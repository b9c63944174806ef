#pragma once

#include "platform/image/rgba_canvas.h"

namespace morvane::link {

// A pointer image as the display shows it: premultiplied RGBA pixels at two pixels per point, its
// size in points and its hot spot in points from the top-left corner. The display layer turns it
// into a cursor of the windowing system.
struct CursorImage {
    platform::image::RgbaCanvas image;
    double width = 0;
    double height = 0;
    double hotX = 0;
    double hotY = 0;
};

}  // namespace morvane::link
