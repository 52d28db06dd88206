#pragma once

#include "kestrix_gui_core/trajectory/point_3d.h"
#include "kestrix_gui_core/trajectory/trajectory.h"
#include "kestrix_gui_core/trajectory/vector_3d.h"

#include <cmath>

namespace kestrix {

// What the trajectory editor types in for an arc: centre and radius (metres, base frame), the
// plane's normal (any length), the angle range in radians measured in the plane from the first
// basis axis towards the second, and the fixed tool orientation.
struct CircleGeneratorConfig {
    Point3D center{};
    double radius = 0.0;
    Vector3D normal{0.0, 0.0, 1.0};
    double startAngle = 0.0;
    double endAngle = 0.0;
    double qw = 1.0;
    double qx = 0.0;
    double qy = 0.0;
    double qz = 0.0;
    double sampleRate = Trajectory::kSampleRate;

    // Metres along the arc.
    double arcLength() const { return radius * std::abs(endAngle - startAngle); }
};

} // namespace kestrix
