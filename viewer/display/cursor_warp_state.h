#pragma once

#include <cmath>
#include <optional>

namespace morvane::viewer::display {

// The last point the pointer was warped to, so that a sample for the same spot does not warp again.
struct CursorWarpState {
    struct Point {
        double x = 0;
        double y = 0;
    };

    std::optional<Point> last;

    void reset() { last.reset(); }

    // False for a point with a coordinate that is not finite (leaving `last` as it is) and for the
    // point already warped to; otherwise remembers the point and returns true.
    bool needsWarp(Point point) {
        if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
        if (last && last->x == point.x && last->y == point.y) return false;
        last = point;
        return true;
    }
};

}  // namespace morvane::viewer::display
