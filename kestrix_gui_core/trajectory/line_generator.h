#pragma once

#include "kestrix_gui_core/trajectory/line_generator_config.h"
#include "kestrix_gui_core/trajectory/trajectory.h"
#include "kestrix_gui_core/trajectory/velocity_constraints.h"

namespace kestrix {

// Builds the timed straight-line trajectory of one config: evenly spaced samples from start to
// end carrying the start orientation, timed by TimeParameterization. Built for one generation by
// the trajectory editor, then dropped.
class LineGenerator {
public:
    explicit LineGenerator(LineGeneratorConfig config) : _config(config) {}

    // A trajectory of type line named "Line_<millimetres>mm". Raises ArgumentException, before any
    // sample is made, for invalid constraints, a non-finite config value (named by its key, for
    // example "end.y") or more than 100000 samples ("numPoints").
    Trajectory generate(const VelocityConstraints &constraints) const;

private:
    void _validateConfig() const;
    QuaternionRecord _interpolateOrientation(double fraction) const;

    LineGeneratorConfig _config;
};

} // namespace kestrix
