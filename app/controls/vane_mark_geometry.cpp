/*
 * Builds the mark's paths in canvas units and maps canvas points into a view. The paths carry no
 * scale of their own, so drawing code applies the factor of scale() to them, to stroke widths and,
 * through place(), to single points.
 */
#include "app/controls/vane_mark_geometry.h"

#include <QPainterPathStroker>

#include <algorithm>

namespace morvane::app {

QPainterPath VaneMarkGeometry::screenCorner() {
    QPainterPath path({91, 22});
    path.lineTo(35, 22);
    path.quadTo(19, 22, 19, 38);
    path.lineTo(19, 77);
    return path;
}

QPainterPath VaneMarkGeometry::screen() {
    QPainterPath path({78, 96});
    path.lineTo(48, 96);
    path.quadTo(34, 96, 34, 82);
    path.lineTo(34, 48);
    path.quadTo(34, 34, 48, 34);
    path.lineTo(96, 34);
    path.quadTo(110, 34, 110, 48);
    path.lineTo(110, 82);
    path.quadTo(110, 96, 96, 96);
    return path;
}

QPainterPath VaneMarkGeometry::stand() {
    QPainterPath path({84, 85});
    path.lineTo(84, 108);
    return path;
}

QPainterPath VaneMarkGeometry::screenOutline() {
    QPainterPathStroker stroker;
    stroker.setWidth(screenWidth);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setMiterLimit(10);
    // Merges the parts where the stroke's outline crosses itself, which leaves one clean contour
    // to fill.
    return stroker.createStroke(screen()).simplified();
}

double VaneMarkGeometry::scale(double width, double height) {
    // The factor is 1/128, the inverse of the canvas: 256 × 64 gives 64/128 = 0.5. A negative side
    // counts as 0 and shrinks the mark to a point.
    return std::max(0.0, std::min(width, height)) * 0.0078125;
}

QPointF VaneMarkGeometry::place(QPointF canvasPoint, double width, double height) {
    return canvasPoint * scale(width, height);
}

}  // namespace morvane::app
