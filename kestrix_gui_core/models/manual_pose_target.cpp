/*
 * Resolves the operator's pose input into one absolute target and writes that target in two JSON
 * forms. Orientations are normalised before use, a relative input is then combined with the arm's
 * current pose, and the position is checked last, on the final sums. ResolvedManualPoseTarget
 * checks nothing itself, so its guarantees hold for targets made by resolveManualPoseTarget.
 */
#include "kestrix_gui_core/models/manual_pose_target.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>

#include <cmath>

namespace kestrix {

namespace {

// A norm, not a squared norm: anything this short has no direction worth trusting.
constexpr double kMinimumQuaternionNorm = 1e-9;

const QString kTargetLabel = QStringLiteral("目标姿态");
const QString kRelativeLabel = QStringLiteral("相对旋转");
const QString kCurrentLabel = QStringLiteral("当前姿态");

// Divides by the length, so (0, 0, 0, 2) becomes (0, 0, 0, 1). A NaN or infinite component makes
// the norm non-finite and is refused, as are components so large that their squares overflow. The
// label opens the message and tells the operator which rotation was at fault.
QuaternionRecord _normalizeQuaternion(const QString &label, const QuaternionRecord &q)
{
    const double norm = std::sqrt(q.qw * q.qw + q.qx * q.qx + q.qy * q.qy + q.qz * q.qz);
    if (!std::isfinite(norm) || norm <= kMinimumQuaternionNorm) {
        throw FormatException(label + QStringLiteral("四元数必须是有限的非零向量"));
    }
    return {q.qw / norm, q.qx / norm, q.qy / norm, q.qz / norm};
}

// Hamilton product, `c` first: the input rotation `u` acts in the end effector's own frame.
QuaternionRecord product(const QuaternionRecord &c, const QuaternionRecord &u)
{
    return {
        c.qw * u.qw - c.qx * u.qx - c.qy * u.qy - c.qz * u.qz, c.qw * u.qx + c.qx * u.qw + c.qy * u.qz - c.qz * u.qy,
        c.qw * u.qy - c.qx * u.qz + c.qy * u.qw + c.qz * u.qx, c.qw * u.qz + c.qx * u.qy - c.qy * u.qx + c.qz * u.qw};
}

// Tests X, Y, Z in turn, so only the first bad axis is named.
void requireFinitePosition(double x, double y, double z)
{
    const std::pair<const char *, double> components[]{{"X", x}, {"Y", y}, {"Z", z}};
    for (const auto &[axis, value] : components) {
        if (!std::isfinite(value)) {
            throw FormatException(QString::fromLatin1(axis) + QStringLiteral(" 位置必须是有限数值"));
        }
    }
}

} // namespace

OrderedJsonObject ResolvedManualPoseTarget::toWireFields() const
{
    return {{"mode", "absolute"}, {"x", _x}, {"y", _y}, {"z", _z}, {"qw", _qw}, {"qx", _qx}, {"qy", _qy}, {"qz", _qz}};
}

// The scalar part moves to the end here, whereas toWireFields puts it first; mixing the two orders
// would give a different rotation.
QJsonObject ResolvedManualPoseTarget::toPoseTarget(const QString &toolId) const
{
    return {{"type", "POSE"},
            {"frame", "base"},
            {"tool_id", toolId},
            {"position_m", QJsonArray{_x, _y, _z}},
            {"orientation_xyzw", QJsonArray{_qx, _qy, _qz, _qw}}};
}

ResolvedManualPoseTarget resolveManualPoseTarget(const ManualPoseInput &input)
{
    // Normalised before the current pose is looked at, so its error wins when both quaternions are
    // bad.
    const QuaternionRecord u = _normalizeQuaternion(input.relative ? kRelativeLabel : kTargetLabel, input.orientation);
    QuaternionRecord orientation = u;
    double x = input.x;
    double y = input.y;
    double z = input.z;
    if (input.relative) {
        const QuaternionRecord c = _normalizeQuaternion(kCurrentLabel, input.currentOrientation);
        // The product of two unit quaternions has unit length only up to rounding, so it is
        // normalised again.
        orientation = _normalizeQuaternion(kTargetLabel, product(c, u));
        // The offset is taken in the base frame, not the tool's: the sliders' X is the base's X.
        x += input.currentX;
        y += input.currentY;
        z += input.currentZ;
    }
    // Checking after the addition also catches a non-finite current position or a sum that
    // overflows. With a current X of 0.30 and an offset of 0.05, the value tested is 0.35.
    requireFinitePosition(x, y, z);
    return {x, y, z, orientation.qw, orientation.qx, orientation.qy, orientation.qz};
}

// Works on half angles, as quaternions do: rx = ry = 0 and rz = π/2 give about (0.707, 0, 0,
// 0.707). An infinite angle turns into NaN as well, which _normalizeQuaternion later refuses.
QuaternionRecord _eulerRadiansToQuaternion(double rx, double ry, double rz)
{
    const double c1 = std::cos(rx / 2);
    const double s1 = std::sin(rx / 2);
    const double c2 = std::cos(ry / 2);
    const double s2 = std::sin(ry / 2);
    const double c3 = std::cos(rz / 2);
    const double s3 = std::sin(rz / 2);
    return {c1 * c2 * c3 + s1 * s2 * s3, s1 * c2 * c3 - c1 * s2 * s3, c1 * s2 * c3 + s1 * c2 * s3,
            c1 * c2 * s3 - s1 * s2 * c3};
}

} // namespace kestrix
