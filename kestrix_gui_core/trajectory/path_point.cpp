#include "kestrix_gui_core/trajectory/path_point.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

double PathPoint::angularDistanceTo(const PathPoint &other) const
{
    const QuaternionRecord a = normalizeQuaternion(orientation());
    const QuaternionRecord b = normalizeQuaternion(other.orientation());
    // Rounding can lift the dot product of equal unit quaternions just above 1, where acos is NaN.
    const double dot = std::clamp(a.qw * b.qw + a.qx * b.qx + a.qy * b.qy + a.qz * b.qz, -1.0, 1.0);
    return 2.0 * std::acos(std::abs(dot));
}

} // namespace kestrix
