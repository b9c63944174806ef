#pragma once

#include <QPainterPath>
#include <QString>
#include <QVariantList>

namespace morvane::app {

// Paths the kit's shapes draw, as SVG path text for the views.
struct ControlGeometry {
    // A rounded rectangle of the given size with continuous corners: each corner's curve begins
    // before the straight edge would meet a circular arc of that radius and eases into it, so the
    // curvature has no jump at the edge. The path is inset by `inset` on every side (half a stroke
    // width, so an outline stays inside the shape's bounds). A radius larger than half the shorter
    // side makes a capsule.
    static QPainterPath continuousRect(double width, double height, double radius, double inset = 0);
    static QString svgPath(const QPainterPath& path);

    // The parts of a symbol image in a 16-unit box: maps with "path" (SVG text), "fill" (drawn
    // filled rather than stroked) and "knockout" (drawn in the background colour). An unknown name
    // has no parts, so it draws nothing.
    static QVariantList symbol(const QString& name);
};

}  // namespace morvane::app
