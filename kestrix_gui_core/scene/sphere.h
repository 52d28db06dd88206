#pragma once

#include <QVector3D>

namespace kestrix {

// A sphere around a set of points; a renderer culls and picks with it. An empty sphere (no points) has a
// negative radius.
struct Sphere {
    QVector3D center;
    float radius = -1.0f;

    bool isEmpty() const { return radius < 0.0f; }
};

} // namespace kestrix
