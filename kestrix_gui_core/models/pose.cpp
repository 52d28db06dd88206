/*
 * Reads and writes poses in two JSON layouts, one flat and one with position and orientation
 * arrays, and derives Euler angles from quaternions. Both readers check that each number is finite
 * and then pass through the same normalising step, so a pose read from JSON has a unit quaternion
 * up to rounding. The layouts order the quaternion differently: the scalar part comes first in a
 * Pose and last in the array.
 */
#include "kestrix_gui_core/models/pose.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>

#include <array>
#include <cmath>
#include <numbers>

namespace kestrix {

namespace {

constexpr double kMinQuaternionNorm = 1e-9;

FormatException fieldNotFinite(const QString &key)
{
    return FormatException(QStringLiteral("End-effector pose field ") + key + QStringLiteral(" must be finite"));
}

// A missing key gives an undefined value, which is not a double, so absent, mistyped and
// non-finite fields share one error.
double readFinitePoseNumber(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (!value.isDouble() || !std::isfinite(value.toDouble())) {
        throw fieldNotFinite(key);
    }
    return value.toDouble();
}

template <std::size_t N> std::array<double, N> readFiniteArray(const QJsonObject &json, const QString &key)
{
    // toArray gives an empty array for any other type, so converting before the isArray test does
    // no harm. The length must be exactly N; extra elements are refused and not ignored.
    const QJsonValue value = json.value(key);
    const QJsonArray array = value.toArray();
    if (!value.isArray() || array.size() != static_cast<qsizetype>(N)) {
        throw fieldNotFinite(key);
    }
    std::array<double, N> result{};
    for (std::size_t index = 0; index < N; ++index) {
        const QJsonValue element = array.at(static_cast<qsizetype>(index));
        if (!element.isDouble() || !std::isfinite(element.toDouble())) {
            throw fieldNotFinite(key);
        }
        result[index] = element.toDouble();
    }
    return result;
}

// Dividing by the length keeps the rotation and makes it a unit quaternion: (2, 0, 0, 0) has
// length 2 and becomes (1, 0, 0, 0).
Pose normalisedPose(double x, double y, double z, double qw, double qx, double qy, double qz)
{
    const double norm = std::sqrt(qw * qw + qx * qx + qy * qy + qz * qz);
    // Finite parts can still overflow when squared: a part of 1e200 gives an infinite length, and
    // dividing by it would wipe out the rotation. A length at or below the minimum has no usable
    // direction.
    if (!std::isfinite(norm) || !(norm > kMinQuaternionNorm)) {
        throw FormatException(QStringLiteral("End-effector quaternion must be a finite non-zero vector"));
    }
    return Pose(x, y, z, qw / norm, qx / norm, qy / norm, qz / norm);
}

QString fixed3(double value)
{
    return QString::number(value, 'f', 3);
}

} // namespace

// Takes any length and normalises it itself. For a quarter turn about z, w and z are both about
// 0.7071, so yaw is atan2(1, 0), about 1.571, while roll and pitch are 0.
EulerAnglesZYX quaternionToEulerZYX(double w, double x, double y, double z)
{
    double norm = std::sqrt(w * w + x * x + y * y + z * z);
    // Unlike the JSON readers, this does not throw on a near-zero quaternion. Dividing by 1 avoids
    // a division by zero, and an all-zero input comes out as three zero angles.
    if (!(norm > kMinQuaternionNorm)) {
        norm = 1.0;
    }
    w /= norm;
    x /= norm;
    y /= norm;
    z /= norm;
    const double sinPitch = 2.0 * (w * y - z * x);
    // Rounding can push |sin| just past 1 at the gimbal limits; asin would then give NaN.
    const double pitch =
        std::abs(sinPitch) >= 1.0 ? std::copysign(std::numbers::pi / 2.0, sinPitch) : std::asin(sinPitch);
    const double yaw = std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (z * z + y * y));
    const double roll = std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y));
    // Roll, pitch and yaw are returned in the order toString reads them, as rx, ry and rz.
    return {roll, pitch, yaw};
}

Pose Pose::fromJson(const QJsonObject &json)
{
    const double x = readFinitePoseNumber(json, QStringLiteral("x"));
    const double y = readFinitePoseNumber(json, QStringLiteral("y"));
    const double z = readFinitePoseNumber(json, QStringLiteral("z"));
    const double qw = readFinitePoseNumber(json, QStringLiteral("qw"));
    const double qx = readFinitePoseNumber(json, QStringLiteral("qx"));
    const double qy = readFinitePoseNumber(json, QStringLiteral("qy"));
    const double qz = readFinitePoseNumber(json, QStringLiteral("qz"));
    return normalisedPose(x, y, z, qw, qx, qy, qz);
}

QJsonObject Pose::toJson() const
{
    return QJsonObject{{QStringLiteral("x"), _x},   {QStringLiteral("y"), _y},   {QStringLiteral("z"), _z},
                       {QStringLiteral("qw"), _qw}, {QStringLiteral("qx"), _qx}, {QStringLiteral("qy"), _qy},
                       {QStringLiteral("qz"), _qz}};
}

QJsonObject Pose::toTargetJson() const
{
    // The scalar part qw moves to the end of the array; fromTargetJson undoes this, so the two
    // must change together.
    return QJsonObject{{QStringLiteral("position_m"), QJsonArray{_x, _y, _z}},
                       {QStringLiteral("orientation_xyzw"), QJsonArray{_qx, _qy, _qz, _qw}}};
}

Pose Pose::fromTargetJson(const QJsonObject &json)
{
    const auto position = readFiniteArray<3>(json, QStringLiteral("position_m"));
    const auto xyzw = readFiniteArray<4>(json, QStringLiteral("orientation_xyzw"));
    // Index 3 is the scalar part and goes first; passing the array straight through would give a
    // different rotation.
    return normalisedPose(position[0], position[1], position[2], xyzw[3], xyzw[0], xyzw[1], xyzw[2]);
}

// The angles are computed for display and rounded to three decimals, so the text cannot restore
// the exact pose.
QString Pose::toString() const
{
    const EulerAnglesZYX euler = eulerZYX();
    return QStringLiteral("Pose(x: %1, y: %2, z: %3, roll: %4, pitch: %5, yaw: %6 rad)")
        .arg(fixed3(_x), fixed3(_y), fixed3(_z), fixed3(euler.rx), fixed3(euler.ry), fixed3(euler.rz));
}

} // namespace kestrix
