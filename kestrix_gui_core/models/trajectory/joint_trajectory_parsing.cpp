/*
 * Turns trajectory data from JSON, rows of numbers or ready-made points into checked lists of six
 * joint angles in radians. parseStoredJointTrajectory goes from bytes to the top-level object,
 * checks the name, then passes the object to parseJointTrajectoryDocument, which reads the units
 * and picks the radian or the degree reader. The readers share checkJointLimit and test that a
 * value is finite before calling it, because a NaN compares false with both bounds and would pass.
 * Nothing is kept between calls: a fault leaves by exception and no partial list is returned.
 */
#include "kestrix_gui_core/models/trajectory/joint_trajectory_parsing.h"

#include "kestrix_gui_core/models/arm_joint_limits.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace kestrix {

namespace {


// `rest` goes in with the last arg() call, so a percent marker inside it is not taken for a
// placeholder. Index 0 reads as point 1.
QString pointMessage(qsizetype pointIndex, const QString &rest)
{
    return QStringLiteral("第 %1 个轨迹点%2").arg(pointIndex + 1).arg(rest);
}

[[noreturn]] void throwWrongJointCount(qsizetype pointIndex)
{
    throw FormatException(pointMessage(pointIndex, QStringLiteral("必须包含 6 个关节值")));
}

[[noreturn]] void throwInvalidJointValue(qsizetype pointIndex)
{
    throw FormatException(pointMessage(pointIndex, QStringLiteral("包含无效关节值")));
}

void checkPointCount(qsizetype count)
{
    // Zero also stands for a JSON value that is no array, see the first
    // parseJointTrajectoryPoints.
    if (count == 0) {
        throw FormatException(QStringLiteral("轨迹必须包含至少一个轨迹点"));
    }
    // A list of exactly kMaxPoints is still accepted.
    if (count > JointTrajectoryDocument::kMaxPoints) {
        throw FormatException(QStringLiteral("轨迹点数量超过安全上限"));
    }
}

// The bound is worked out per value, as the limits are defined in degrees.
void checkJointLimit(qsizetype pointIndex, std::size_t joint, double radians)
{
    // The limits are looked up by joint number from 1 while the arrays count from 0: index 0 asks
    // for J1, index 5 for J6.
    const auto [low, high] = armJointLimitRadians(static_cast<int>(joint) + 1);
    // Precondition: `radians` is finite. A value equal to a bound passes.
    if (radians < low || radians > high) {
        throw FormatException(pointMessage(pointIndex, QStringLiteral("的 J%1 超出运动范围").arg(joint + 1)));
    }
}

double radiansValue(qsizetype pointIndex, const QJsonValue &value)
{
    // Only values that are not JSON numbers take the way through text. The finite test below
    // covers both ways, and it comes after the test for an empty optional, which must not be
    // dereferenced.
    const std::optional<double> number = value.isDouble() ? value.toDouble() : numberFromValueText(value);
    if (!number || !std::isfinite(*number)) {
        throwInvalidJointValue(pointIndex);
    }
    return *number;
}

// Needs points whose values are already known to be finite and in radians; used by the degree path
// after conversion.
void checkJointLimits(const JointTrajectoryPoints &points)
{
    for (qsizetype pointIndex = 0; pointIndex < points.size(); ++pointIndex) {
        for (std::size_t joint = 0; joint < 6; ++joint) {
            checkJointLimit(pointIndex, joint, points[pointIndex][joint]);
        }
    }
}

// Degrees are read on a path of their own with its own messages; the limits apply once every value has
// been converted, as they would to the same points given in radians.
JointTrajectoryPoints pointsFromDegrees(const QJsonValue &value)
{
    // toArray() gives an empty array for any other kind of value, so a wrong type, an empty list
    // and too many points all end in the same message.
    const QJsonArray points = value.toArray();
    if (!value.isArray() || points.isEmpty() || points.size() > JointTrajectoryDocument::kMaxPoints) {
        throw FormatException(QStringLiteral("轨迹点数量无效"));
    }
    JointTrajectoryPoints result;
    result.reserve(points.size());
    for (const QJsonValue &pointValue : points) {
        const QJsonArray point = pointValue.toArray();
        // The size is settled before at() is used with indexes 0 to 5.
        if (!pointValue.isArray() || point.size() != 6) {
            throw FormatException(QStringLiteral("每个轨迹点必须包含 6 个关节值"));
        }
        JointPositions positions;
        for (std::size_t joint = 0; joint < positions.size(); ++joint) {
            const QJsonValue jointValue = point.at(static_cast<qsizetype>(joint));
            // Text is refused here, unlike in radiansValue: a string such as "90" gives the NaN
            // default and also fails isDouble().
            const double degrees = jointValue.toDouble(std::nan(""));
            if (!jointValue.isDouble() || !std::isfinite(degrees)) {
                throw FormatException(QStringLiteral("轨迹包含无效关节值"));
            }
            // 90 degrees become about 1.5708 radians, the unit in which checkJointLimit compares.
            positions[joint] = degrees * kRadiansPerDegree;
        }
        result.append(positions);
    }
    // Since this runs last, an invalid value in point 5 is reported ahead of a joint out of range
    // in point 1. The radian readers report whichever comes first in the list.
    checkJointLimits(result);
    return result;
}

} // namespace

JointTrajectoryPoints parseJointTrajectoryPoints(const QJsonValue &value)
{
    const QJsonArray points = value.toArray();
    // Counting a non-array as 0 points gives it the message for an empty list. The check stands
    // before reserve(), so an oversized list allocates nothing for the result.
    checkPointCount(value.isArray() ? points.size() : 0);
    JointTrajectoryPoints result;
    result.reserve(points.size());
    // The range loop has no index of its own; this one serves the messages and must advance once
    // per accepted point.
    qsizetype pointIndex = 0;
    for (const QJsonValue &pointValue : points) {
        const QJsonArray point = pointValue.toArray();
        if (!pointValue.isArray() || point.size() != 6) {
            throwWrongJointCount(pointIndex);
        }
        JointPositions positions;
        for (std::size_t joint = 0; joint < positions.size(); ++joint) {
            positions[joint] = radiansValue(pointIndex, point.at(static_cast<qsizetype>(joint)));
            // Checked straight after reading, so a J2 out of range in point 1 is reported before a
            // missing value in point 2.
            checkJointLimit(pointIndex, joint, positions[joint]);
        }
        result.append(positions);
        ++pointIndex;
    }
    return result;
}

JointTrajectoryPoints parseJointTrajectoryPoints(const QList<QList<double>> &rows)
{
    checkPointCount(rows.size());
    JointTrajectoryPoints result;
    result.reserve(rows.size());
    for (qsizetype pointIndex = 0; pointIndex < rows.size(); ++pointIndex) {
        const QList<double> &row = rows[pointIndex];
        // Rows can differ in length, so each one is measured before it is indexed.
        if (row.size() != 6) {
            throwWrongJointCount(pointIndex);
        }
        JointPositions positions;
        for (std::size_t joint = 0; joint < positions.size(); ++joint) {
            positions[joint] = row[static_cast<qsizetype>(joint)];
            if (!std::isfinite(positions[joint])) {
                throwInvalidJointValue(pointIndex);
            }
            checkJointLimit(pointIndex, joint, positions[joint]);
        }
        result.append(positions);
    }
    return result;
}

// The point type fixes six values per point, which leaves the count, finiteness and the limits to
// check. The result has the same values in the same order.
JointTrajectoryPoints parseJointTrajectoryPoints(const JointTrajectoryPoints &points)
{
    checkPointCount(points.size());
    for (qsizetype pointIndex = 0; pointIndex < points.size(); ++pointIndex) {
        for (std::size_t joint = 0; joint < 6; ++joint) {
            if (!std::isfinite(points[pointIndex][joint])) {
                throwInvalidJointValue(pointIndex);
            }
            checkJointLimit(pointIndex, joint, points[pointIndex][joint]);
        }
    }
    return points;
}

JointTrajectoryPoints parseJointTrajectoryDocument(const QJsonValue &document)
{
    if (!document.isObject()) {
        throw FormatException(QStringLiteral("轨迹文件必须包含单位和轨迹点"));
    }
    const QJsonObject object = document.toObject();
    const QJsonValue units = object.value(QLatin1String("units"));
    // Reading before the type test is harmless: toObject() on anything but an object is empty, and
    // the lookup then gives an undefined value that equals neither unit.
    const QJsonValue angle = units.toObject().value(QLatin1String("angle"));
    // The comparison is exact, so "RAD" or a unit with a trailing space counts as undeclared.
    const bool declared = units.isObject() && units.toObject().value(QLatin1String("time")) == QJsonValue("s") &&
                          (angle == QJsonValue("rad") || angle == QJsonValue("deg"));
    if (!declared) {
        throw FormatException(QStringLiteral("轨迹缺少明确单位；请声明 angle 为 rad/deg、time 为 s"));
    }
    const QJsonValue points = object.value(QLatin1String("points"));
    // Here `angle` can only be "rad" or "deg", so whatever is not "rad" is degrees.
    return angle == QJsonValue("rad") ? parseJointTrajectoryPoints(points) : pointsFromDegrees(points);
}

QJsonObject parseJointTrajectoryFileObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // The parse error comes first because a failed parse leaves a null document, which would
    // otherwise be reported as a wrong top level.
    if (error.error != QJsonParseError::NoError) {
        throw FormatException(QStringLiteral("轨迹文件不是有效的 JSON（第 %1 字节附近）").arg(error.offset));
    }
    if (!document.isObject()) {
        throw FormatException(QStringLiteral("轨迹文件顶层格式错误"));
    }
    return document.object();
}

JointTrajectoryDocument parseStoredJointTrajectory(const QByteArray &json)
{
    const QJsonObject object = parseJointTrajectoryFileObject(json);
    const QJsonValue name = object.value(QLatin1String("name"));
    // A missing name is an undefined value and fails here too.
    if (!name.isString()) {
        throw FormatException(QStringLiteral("轨迹名称格式错误"));
    }
    // Braced initialisers are evaluated from left to right, so a bad name is reported before any
    // fault in the units or points.
    return JointTrajectoryDocument{JointTrajectoryDocument::validatedName(name.toString()),
                                   parseJointTrajectoryDocument(object)};
}

} // namespace kestrix
