#pragma once

#include <QPainterPath>
#include <QPointF>

namespace morvane::app {

// The logo mark's fixed geometry on its 128-unit canvas (origin top-left, y down) and its scaling.
struct VaneMarkGeometry {
    static constexpr double canvas = 128;

    // The three open paths, stroked in this order: the screen corner (violet, 6 wide), the screen
    // (the violet-to-cyan gradient, 7 wide) and the stand (cyan, 7 wide).
    static QPainterPath screenCorner();
    static QPainterPath screen();
    static QPainterPath stand();
    static constexpr double cornerWidth = 6;
    static constexpr double screenWidth = 7;
    static constexpr double standWidth = 7;

    // The screen stroke as a filled outline (round caps, miter joins, miter limit 10), since the
    // views cannot stroke with a gradient.
    static QPainterPath screenOutline();

    // The mark fills a square of the offered area's shorter side at its top-left corner.
    static double scale(double width, double height);
    // Where a canvas point lands in an offered area of that size.
    static QPointF place(QPointF canvasPoint, double width, double height);
};

}  // namespace morvane::app
