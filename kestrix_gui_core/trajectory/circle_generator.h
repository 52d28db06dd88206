#pragma once

#include "kestrix_gui_core/trajectory/circle_generator_config.h"
#include "kestrix_gui_core/trajectory/trajectory.h"
#include "kestrix_gui_core/trajectory/velocity_constraints.h"

namespace kestrix {

// Builds the timed arc of one config: evenly spaced angles from start to end on the circle,
// counter-clockwise seen from the tip of the normal for increasing angles, all at the normalised
// config orientation, timed by TimeParameterization. Built for one generation by the trajectory
// editor, then dropped.
class CircleGenerator {
public:
    explicit CircleGenerator(CircleGeneratorConfig config) : _config(config) {}

    // A trajectory of type circle named "Circle_<radius, 2 decimals>m". Raises ArgumentException,
    // before any sample is made, for invalid constraints, then a non-finite config value (named by
    // its key), a radius not above 0, equal start and end angles, a normal without a plane, and
    // last more than 100000 samples ("numPoints").
    Trajectory generate(const VelocityConstraints &constraints) const;

private:
    // Two unit vectors spanning the circle's plane, the second being normal × first.
    struct Basis {
        Vector3D u;
        Vector3D v;
    };

    void _validateConfig() const;
    Basis _circleBasis() const;

    CircleGeneratorConfig _config;
};

} // namespace kestrix
