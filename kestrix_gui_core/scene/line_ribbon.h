#pragma once

#include <QList>
#include <QVector3D>

namespace kestrix {

class Line;
class PerspectiveCamera;

// The triangles that draw a line of a given pixel width: every segment becomes a quad facing the
// camera whose half-width is measured in world units at each end's depth, so the width holds on
// screen whatever the GL driver allows for line primitives. Rebuilt by the scene view whenever the
// camera, the viewport or the line moves. Plain value; positions are in the line's own frame.
struct LineRibbon {
    QList<QVector3D> positions;
    // One per position when the line's geometry has per-vertex colours, otherwise empty.
    QList<QVector3D> colors;
    QList<quint32> indices;

    // Four vertices and two triangles per segment; empty for lines of fewer than two points or a
    // viewport without height.
    static LineRibbon build(const Line &line, const PerspectiveCamera &camera, double viewportHeight);
};

} // namespace kestrix
