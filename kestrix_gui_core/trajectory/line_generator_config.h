#pragma once

#include "kestrix_gui_core/trajectory/point_3d.h"
#include "kestrix_gui_core/trajectory/trajectory.h"

namespace kestrix {

// What the trajectory editor types in for a straight line: the two positions (metres, base
// frame) and the tool orientation at each end (the editor gives the same one twice).
struct LineGeneratorConfig {
    Point3D start{};
    Point3D end{};
    double startQw = 1.0;
    double startQx = 0.0;
    double startQy = 0.0;
    double startQz = 0.0;
    double endQw = 1.0;
    double endQx = 0.0;
    double endQy = 0.0;
    double endQz = 0.0;
    double sampleRate = Trajectory::kSampleRate;

    // Metres from start to end.
    double length() const { return (end - start).length(); }
};

} // namespace kestrix
