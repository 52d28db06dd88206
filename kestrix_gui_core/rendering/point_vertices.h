#pragma once

#include <QByteArray>

namespace kestrix {

class Geometry;

// The vertex bytes of a point cloud as the 3D renderer uploads them: only what an unlit point needs, its position
// and, when every point has one, its colour with alpha. Clouds reach millions of points, so the packing runs on a
// worker before the renderer gets it; safe on any thread that owns the geometry.
struct PointVertices {
    // A coloured point: position and colour with alpha; an uncoloured one has its position alone.
    static constexpr int kFloatsPerColoredPoint = 7;
    static constexpr int kFloatsPerPlainPoint = 3;

    static bool hasColors(const Geometry &geometry);
    static QByteArray pack(const Geometry &geometry);
};

} // namespace kestrix
