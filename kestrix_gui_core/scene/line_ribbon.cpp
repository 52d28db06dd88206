/*
 * Turns a polyline into camera-facing quads of constant pixel width. Points go to world space,
 * where the eye and depths are known, are widened sideways there and mapped back to the line's own
 * frame. Neighbouring segments share no vertices.
 */
#include "kestrix_gui_core/scene/line_ribbon.h"

#include "kestrix_gui_core/scene/line.h"
#include "kestrix_gui_core/scene/perspective_camera.h"

#include <cmath>
#include <numbers>

namespace kestrix {

namespace {

// Any unit vector at a right angle to `direction`; used when the segment points at the camera.
QVector3D anyPerpendicular(const QVector3D &direction)
{
    // The helper must not be nearly parallel to `direction`, or the cross product would shrink
    // towards zero; steep directions therefore use X.
    const QVector3D helper = std::abs(direction.y()) < 0.9f ? QVector3D(0, 1, 0) : QVector3D(1, 0, 0);
    return QVector3D::crossProduct(direction, helper).normalized();
}

} // namespace

LineRibbon LineRibbon::build(const Line &line, const PerspectiveCamera &camera, double viewportHeight)
{
    LineRibbon ribbon;
    const QList<QVector3D> &points = line.geometry()->positions();
    if (points.size() < 2 || viewportHeight <= 0) {
        return ribbon;
    }
    const QList<QVector3D> &pointColors = line.geometry()->colors();
    // With a different number of colours the ribbon stays uncoloured, which keeps
    // `pointColors.at(i + 1)` in range.
    const bool withColors = line.material()->vertexColors && pointColors.size() == points.size();
    const QMatrix4x4 &toWorld = line.matrixWorld();
    const QMatrix4x4 toLocal = toWorld.inverted();
    const QVector3D eye = camera.worldPosition();
    const QVector3D viewDirection = camera.worldQuaternion().rotatedVector(QVector3D(0, 0, -1));
    // The view is 2 * tan(fov / 2) high at depth 1. With a fov of 90 and 1000 pixels, one pixel
    // covers 0.002 per unit of depth, so a 4 pixel line at depth 5 has a half-width of 2 * 0.002 *
    // 5 = 0.02.
    const double pixelsToWorldPerDepth = 2.0 * std::tan(camera.fov() / 2 * std::numbers::pi / 180) / viewportHeight;
    const double halfWidthPixels = line.width() / 2;

    auto halfWidthAt = [&](const QVector3D &world) {
        // Points at or behind the eye would get no width; a tiny depth keeps the quad valid.
        const double depth = std::max(double(QVector3D::dotProduct(world - eye, viewDirection)), 1e-4);
        return float(halfWidthPixels * pixelsToWorldPerDepth * depth);
    };

    const qsizetype segments = points.size() - 1;
    ribbon.positions.reserve(segments * 4);
    ribbon.indices.reserve(segments * 6);
    if (withColors) {
        ribbon.colors.reserve(segments * 4);
    }
    for (qsizetype i = 0; i < segments; ++i) {
        const QVector3D a = toWorld.map(points.at(i));
        const QVector3D b = toWorld.map(points.at(i + 1));
        const QVector3D along = (b - a).normalized();
        QVector3D side = QVector3D::crossProduct(along, eye - (a + b) / 2).normalized();
        // The cross product is zero when the segment points at the eye or both ends coincide; the
        // latter leaves `along` null too, so the view direction stands in.
        if (side.isNull()) {
            side = anyPerpendicular(along.isNull() ? viewDirection : along);
        }
        const QVector3D offsetA = side * halfWidthAt(a);
        const QVector3D offsetB = side * halfWidthAt(b);
        // Taken before the four corners are added: the second segment starts at 4 and gets
        // triangles 4, 5, 6 and 6, 5, 7, both wound the same way.
        const auto base = quint32(ribbon.positions.size());
        ribbon.positions << toLocal.map(a - offsetA) << toLocal.map(a + offsetA) << toLocal.map(b - offsetB)
                         << toLocal.map(b + offsetB);
        ribbon.indices << base << base + 1 << base + 2 << base + 2 << base + 1 << base + 3;
        if (withColors) {
            ribbon.colors << pointColors.at(i) << pointColors.at(i) << pointColors.at(i + 1) << pointColors.at(i + 1);
        }
    }
    return ribbon;
}

} // namespace kestrix
