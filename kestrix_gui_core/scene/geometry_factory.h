#pragma once

#include "kestrix_gui_core/scene/geometry.h"

#include <memory>

namespace kestrix {

// Builders of the primitive shapes the 3D views use, all centred on the origin with outward
// normals and counter-clockwise front faces.
class GeometryFactory {
public:
    // Box with the given sizes along X, Y and Z.
    static std::shared_ptr<Geometry> box(double width, double height, double depth);
    // UV sphere; at least 3 width and 2 height segments are used.
    static std::shared_ptr<Geometry> sphere(double radius, int widthSegments = 32, int heightSegments = 16);
    // Cylinder (or cone when a radius is 0) standing along Y, with closed ends.
    static std::shared_ptr<Geometry> cylinder(double radiusTop, double radiusBottom, double height,
                                              int radialSegments = 32);
    // Ring in the XY plane around the Z axis; `tube` is the radius of its cross-section.
    static std::shared_ptr<Geometry> torus(double radius, double tube, int radialSegments, int tubularSegments);
};

} // namespace kestrix
