#pragma once

namespace kestrix {

// The speed and acceleration limits a Cartesian path is timed by (m/s, m/s², rad/s, rad/s²). The
// trajectory editor holds the presets; TimeParameterization validates them before use.
struct VelocityConstraints {
    double maxLinearVelocity = 0.0;
    double maxLinearAcceleration = 0.0;
    double maxAngularVelocity = 0.0;
    double maxAngularAcceleration = 0.0;

    // Raises ArgumentException "must be finite and greater than zero" naming the first field, in
    // declaration order, that is not a finite positive number.
    void validate() const;

    friend bool operator==(const VelocityConstraints &, const VelocityConstraints &) = default;
};

} // namespace kestrix
