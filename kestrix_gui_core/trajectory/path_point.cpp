#include "kestrix_gui_core/trajectory/path_point.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

bool sameOrientation(const QuaternionRecord &a, const QuaternionRecord &b)
{
    return a == b || a == QuaternionRecord{-b.qw, -b.qx, -b.qy, -b.qz};
}

} // namespace

double PathPoint::angularDistanceTo(const PathPoint &other) const
{
    // The dot product of a normalised quaternion with itself often rounds to just below 1, where
    // acos gives about 4e-8 rad: samples of one fixed orientation would seem to turn, and two
    // samples at the same pose would take time. Equal orientations are therefore exactly 0 apart.
    if (orientation() == other.orientation()) {
        return 0.0;
    }
    const QuaternionRecord a = normalizeQuaternion(orientation());
    const QuaternionRecord b = normalizeQuaternion(other.orientation());
    if (sameOrientation(a, b)) {
        return 0.0;
    }
    // Rounding can lift the dot product of nearly equal unit quaternions just above 1, where acos is NaN.
    const double dot = std::clamp(a.qw * b.qw + a.qx * b.qx + a.qy * b.qy + a.qz * b.qz, -1.0, 1.0);
    return 2.0 * std::acos(std::abs(dot));
}

} // namespace kestrix
