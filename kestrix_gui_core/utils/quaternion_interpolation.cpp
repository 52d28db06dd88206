/*
 * Blends two orientations linearly and scales the result back to unit length, with a fallback at
 * each normalisation so that no division by a vanishing norm occurs.
 */
#include "kestrix_gui_core/utils/quaternion_interpolation.h"

#include <cmath>

namespace kestrix {

QuaternionRecord normalizeQuaternion(const QuaternionRecord &q, const QuaternionRecord &fallback)
{
    const double s = q.qw * q.qw + q.qx * q.qx + q.qy * q.qy + q.qz * q.qz;
    // A NaN fails `s > 1e-24` as well, so it falls back too.
    if (!std::isfinite(s) || !(s > 1e-24)) {
        return fallback;
    }
    const double k = 1.0 / std::sqrt(s);
    return {q.qw * k, q.qx * k, q.qy * k, q.qz * k};
}

QuaternionRecord interpolateQuaternionShortestPath(const QuaternionRecord &a, const QuaternionRecord &b, double t)
{
    const QuaternionRecord na = normalizeQuaternion(a);
    QuaternionRecord nb = normalizeQuaternion(b, na);
    const double dot = na.qw * nb.qw + na.qx * nb.qx + na.qy * nb.qy + na.qz * nb.qz;
    // q and -q are the same rotation; a negative dot means that b's other sign lies nearer to a.
    if (dot < 0) {
        nb = {-nb.qw, -nb.qx, -nb.qy, -nb.qz};
    }
    const QuaternionRecord blended{na.qw + (nb.qw - na.qw) * t, na.qx + (nb.qx - na.qx) * t,
                                   na.qy + (nb.qy - na.qy) * t, na.qz + (nb.qz - na.qz) * t};
    // With a dot of at least 0 the blend's norm stays at or above about 0.707 (dot 0, t 0.5), so
    // na comes back only when t is not finite or so large that the squares overflow.
    return normalizeQuaternion(blended, na);
}

} // namespace kestrix
