/*
 * Splits a rest-to-rest move into ramp and cruise times, choosing between a triangle and a
 * trapezoid by distance.
 */
#include "kestrix_gui_core/trajectory/trapezoidal_profile.h"

#include <cmath>

namespace kestrix {

const TrapezoidalProfile TrapezoidalProfile::zero{0.0, 0.0, 0.0};

TrapezoidalProfile TrapezoidalProfile::compute(double distance, double maxAcceleration, double maxVelocity)
{
    if (distance <= 0.0 || maxVelocity <= 0.0 || maxAcceleration <= 0.0) {
        return zero;
    }
    // Twice the braking distance from full speed: accelerating to it and stopping again.
    const double threshold = (maxVelocity * maxVelocity) / (maxAcceleration * 2.0) * 2.0;
    if (distance < threshold) {
        // Each ramp covers half the distance: 0.08 m at 2 m/s² gives sqrt(0.16) / 2 = 0.2 s.
        const double rampTime = std::sqrt(distance * maxAcceleration) / maxAcceleration;
        return {rampTime, 0.0, rampTime};
    }
    const double rampTime = maxVelocity / maxAcceleration;
    // The ramps together cover v²/a: 1 m at 2 m/s² and 1 m/s leaves 0.5 m, so 0.5 s of cruise.
    const double cruiseTime = (distance - maxVelocity * maxVelocity / maxAcceleration) / maxVelocity;
    return {rampTime, cruiseTime, rampTime};
}

} // namespace kestrix
