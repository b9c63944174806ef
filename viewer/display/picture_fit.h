#pragma once

#include <algorithm>

namespace morvane::viewer::display {

// Where a picture lands when it is scaled to fit an area, centred, keeping its shape: the rest of
// the area shows black bands. The drawing's viewport in drawable pixels and the pointer's place in
// the window's points both come from here.
struct PictureFit {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static PictureFit of(double areaWidth, double areaHeight, double pictureWidth, double pictureHeight) {
        const double scale = std::min(areaWidth / pictureWidth, areaHeight / pictureHeight);
        const double width = pictureWidth * scale;
        const double height = pictureHeight * scale;
        return {(areaWidth - width) * 0.5, (areaHeight - height) * 0.5, width, height};
    }
};

}  // namespace morvane::viewer::display
