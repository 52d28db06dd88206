#pragma once

namespace kestrix {

// The timing of one move from rest to rest over a distance (metres, or radians for a rotation):
// constant acceleration, an optional cruise at the maximum velocity, then a deceleration as long
// as the acceleration. A move too short to reach the maximum velocity is a triangle (no cruise).
class TrapezoidalProfile {
public:
    // The profile of no move: all times 0.
    static const TrapezoidalProfile zero;

    // Zero when any argument is zero or negative.
    static TrapezoidalProfile compute(double distance, double maxAcceleration, double maxVelocity);

    double accelerationTime() const { return _accelerationTime; }
    double cruiseTime() const { return _cruiseTime; }
    double decelerationTime() const { return _decelerationTime; }
    double totalTime() const { return _accelerationTime + _cruiseTime + _decelerationTime; }

    friend bool operator==(const TrapezoidalProfile &, const TrapezoidalProfile &) = default;

private:
    constexpr TrapezoidalProfile(double accelerationTime, double cruiseTime, double decelerationTime)
        : _accelerationTime(accelerationTime), _cruiseTime(cruiseTime), _decelerationTime(decelerationTime)
    {
    }

    double _accelerationTime;
    double _cruiseTime;
    double _decelerationTime;
};

} // namespace kestrix
