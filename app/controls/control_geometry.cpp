/*
 * Turns shapes into data a view can draw: continuousRect() builds an outline as a QPainterPath,
 * svgPath() writes such a path as SVG text, and symbol() looks up ready-made SVG text for a small
 * icon. The functions share no mutable state and can be called in any order. A rectangle with no
 * area passes through as an empty path and then an empty string, so the caller gets nothing to
 * draw rather than an error.
 */
#include "app/controls/control_geometry.h"

#include <QHash>
#include <QVariantMap>

#include <algorithm>

namespace morvane::app {
namespace {

// How far before a circular arc's tangent point the continuous corner starts, in radii.
constexpr double kCornerExtent = 1.52;
// A circular corner's midpoint lies this many radii in from the corner along each axis.
constexpr double kArcMidpoint = 0.29289;

}  // namespace

QPainterPath ControlGeometry::continuousRect(double width, double height, double radius, double inset) {
    QPainterPath path;
    const double w = width - 2 * inset;
    const double h = height - 2 * inset;
    // Past this check `half` is positive, which std::clamp below relies on: its lower bound must
    // not exceed its upper one.
    if (w <= 0 || h <= 0) return path;
    const double half = std::min(w, h) / 2;
    // The inset comes off the radius too, so an inset outline keeps the same corner centres as the
    // full shape: radius 10 with inset 0.75 gives 9.25. A radius no larger than the inset leaves
    // square corners.
    const double r = std::clamp(radius - inset, 0.0, half);
    const double x0 = inset, y0 = inset, x1 = inset + w, y1 = inset + h;
    if (r <= 0) {
        path.addRect(x0, y0, w, h);
        return path;
    }
    // The curve runs from `e` along one edge to `e` along the next; its control points sit `c`
    // from the corner on the two edges, chosen so its midpoint meets the circular arc's.
    const double e = std::min(kCornerExtent * r, half);
    // A cubic's midpoint weighs its four points 1:3:3:1 over 8, so along one axis it lies (e + 3c)
    // / 8 from the corner; setting that to kArcMidpoint * r and solving gives c. For a 100 by 40
    // rectangle with r = 10, e is 15.2 and c about 2.74. With r = 20, e is cut to `half`, 20, and
    // c is about 8.95.
    const double c = std::max(0.0, (kArcMidpoint * r - 0.125 * e) / 0.375);
    // Runs clockwise on screen, with y pointing down, and each step starts where the last one
    // ended. When e equals `half`, the straight piece along the shorter side has zero length.
    path.moveTo(x0 + e, y0);
    path.lineTo(x1 - e, y0);
    path.cubicTo(x1 - c, y0, x1, y0 + c, x1, y0 + e);
    path.lineTo(x1, y1 - e);
    path.cubicTo(x1, y1 - c, x1 - c, y1, x1 - e, y1);
    path.lineTo(x0 + e, y1);
    path.cubicTo(x0 + c, y1, x0, y1 - c, x0, y1 - e);
    path.lineTo(x0, y0 + e);
    path.cubicTo(x0, y0 + c, x0 + c, y0, x0 + e, y0);
    path.closeSubpath();
    return path;
}

QString ControlGeometry::svgPath(const QPainterPath& path) {
    QString text;
    // Three decimals in fixed notation; QString::number writes a point as decimal separator in
    // every locale, as SVG needs.
    const auto number = [](double value) { return QString::number(value, 'f', 3); };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        switch (element.type) {
            case QPainterPath::MoveToElement:
                text += QStringLiteral("M%1 %2").arg(number(element.x), number(element.y));
                break;
            case QPainterPath::LineToElement:
                text += QStringLiteral("L%1 %2").arg(number(element.x), number(element.y));
                break;
            case QPainterPath::CurveToElement: {
                // Qt stores one cubic as three elements: the first control point here, then the
                // second control point and the end point as data elements. The index skips those
                // two afterwards, so they are not visited again.
                const QPainterPath::Element second = path.elementAt(i + 1);
                const QPainterPath::Element end = path.elementAt(i + 2);
                text += QStringLiteral("C%1 %2 %3 %4 %5 %6")
                            .arg(number(element.x), number(element.y), number(second.x), number(second.y),
                                 number(end.x), number(end.y));
                i += 2;
                break;
            }
            case QPainterPath::CurveToDataElement:
                break;
        }
    }
    // No Z is written, since QPainterPath keeps no close element; a closed outline simply ends on
    // its starting point.
    return text;
}

QVariantList ControlGeometry::symbol(const QString& name) {
    struct Part {
        const char* path;
        bool fill;
        bool knockout;
    };
    // Our own drawings, 16 units square, stroked 1.5 units wide with round caps and joins.
    static const QHash<QString, QList<Part>> symbols = {
        {"display",
         {{"M3 2.5L13 2.5Q14.5 2.5 14.5 4L14.5 10Q14.5 11.5 13 11.5L3 11.5Q1.5 11.5 1.5 10L1.5 4Q1.5 2.5 3 "
           "2.5Z"
           "M8 11.5L8 14M5 14.25L11 14.25",
           false, false}}},
        {"questionmark.circle",
         {{"M8 1.25A6.75 6.75 0 1 1 7.99 1.25Z", false, false},
          {"M6 6.2C6 4.9 7 4.2 8 4.2C9.1 4.2 10 5 10 6C10 7.3 8 7.4 8 9.2", false, false},
          {"M8 10.7A0.9 0.9 0 1 1 7.99 10.7Z", true, false}}},
        {"arrow.up.left.and.arrow.down.right",
         {{"M3 7L3 3L7 3M3 3L7.5 7.5M13 9L13 13L9 13M13 13L8.5 8.5", false, false}}},
        {"checkmark.circle.fill",
         {{"M8 0.75A7.25 7.25 0 1 1 7.99 0.75Z", true, false}, {"M4.9 8.2L7.1 10.4L11.1 5.8", false, true}}},
        {"exclamationmark.triangle",
         {{"M8 1.8L14.6 13.6L1.4 13.6Z", false, false},
          {"M8 6L8 9.4", false, false},
          {"M8 10.9A0.85 0.85 0 1 1 7.99 10.9Z", true, false}}},
        {"moon", {{"M9.8 1.8A6.3 6.3 0 1 0 14.2 10.6A5.2 5.2 0 0 1 9.8 1.8Z", false, false}}},
        {"keyboard",
         {{"M2.5 3.75L13.5 3.75Q14.75 3.75 14.75 5L14.75 11Q14.75 12.25 13.5 12.25L2.5 12.25Q1.25 12.25 1.25 "
           "11L1.25 5Q1.25 3.75 2.5 3.75Z",
           false, false},
          {"M4 6.5L4.01 6.5M6.67 6.5L6.68 6.5M9.33 6.5L9.34 6.5M12 6.5L12.01 6.5M5 9.6L11 9.6", false,
           false}}},
        {"power", {{"M5.1 4.2A5.6 5.6 0 1 0 10.9 4.2M8 1.6L8 7.6", false, false}}},
        {"lock.shield",
         {{"M8 1.4L13.6 3.4L13.6 7.8C13.6 11.2 11.2 13.5 8 14.8C4.8 13.5 2.4 11.2 2.4 7.8L2.4 3.4Z", false,
           false},
          {"M6.7 7.6L6.7 6.5A1.3 1.3 0 0 1 9.3 6.5L9.3 7.6", false, false},
          {"M5.9 7.4L10.1 7.4L10.1 10.6L5.9 10.6Z", true, false}}},
        {"chevron.down", {{"M4 6L8 10L12 6", false, false}}},
        {"chevron.right", {{"M6 4L10 8L6 12", false, false}}},
    };
    QVariantList parts;
    const auto found = symbols.find(name);
    if (found == symbols.end()) return parts;
    // The listed order is kept and matters for a knockout: the tick of checkmark.circle.fill must
    // be painted after its disc, or the disc would cover it.
    for (const Part& part : *found)
        parts.append(QVariantMap{
            {"path", QString::fromLatin1(part.path)}, {"fill", part.fill}, {"knockout", part.knockout}});
    return parts;
}

}  // namespace morvane::app
