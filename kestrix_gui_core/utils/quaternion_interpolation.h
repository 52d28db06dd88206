#pragma once

namespace kestrix {

// Orientation as the path generators carry it: scalar first, components named like the wire keys.
struct QuaternionRecord {
    double qw = 1.0;
    double qx = 0.0;
    double qy = 0.0;
    double qz = 0.0;

    static constexpr QuaternionRecord identity() { return {}; }
    friend constexpr bool operator==(const QuaternionRecord &, const QuaternionRecord &) = default;
};

// The unit quaternion of `q`, or `fallback` itself when the squared norm is not finite or not
// above 1e-24.
QuaternionRecord normalizeQuaternion(const QuaternionRecord &q,
                                     const QuaternionRecord &fallback = QuaternionRecord::identity());

// Normalised linear blend from `a` to `b` on the shorter arc; `t` is not clamped, so values
// outside 0..1 extrapolate. Degenerate inputs fall back to the identity (for `a`) and to the
// normalised `a` (for `b` and the result).
QuaternionRecord interpolateQuaternionShortestPath(const QuaternionRecord &a, const QuaternionRecord &b, double t);

} // namespace kestrix
