/*
 * Converts a timed pose to and from a flat JSON object and to a short text. Reading goes through
 * one helper that either yields a finite number or throws, so a point is built only once all ten
 * values are known to be good. The pose's seven values sit beside the timing fields, not in a
 * nested object.
 */
#include "kestrix_gui_core/trajectory/trajectory_point.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

namespace {

double readNumber(const QJsonObject &json, const QString &key)
{
    // A missing key gives an undefined JSON value, which is refused like a wrong type.
    const std::optional<double> number = jsonFiniteNumber(json.value(key));
    if (!number) {
        throw FormatException(QStringLiteral("Trajectory point field \"%1\" must be a finite number").arg(key));
    }
    return *number;
}

QString fixed3(double value)
{
    // Fixed notation keeps small values free of exponents: 0.35 becomes "0.350".
    return QString::number(value, 'f', 3);
}

} // namespace

TrajectoryPoint TrajectoryPoint::fromJson(const QJsonObject &json)
{
    // Each value is read in its own statement because C++ leaves the evaluation order of function
    // arguments open; this way the error names the first bad key in this order.
    const double x = readNumber(json, QStringLiteral("x"));
    const double y = readNumber(json, QStringLiteral("y"));
    const double z = readNumber(json, QStringLiteral("z"));
    const double qw = readNumber(json, QStringLiteral("qw"));
    const double qx = readNumber(json, QStringLiteral("qx"));
    const double qy = readNumber(json, QStringLiteral("qy"));
    const double qz = readNumber(json, QStringLiteral("qz"));
    const double time = readNumber(json, QStringLiteral("time_from_start"));
    const double linear = readNumber(json, QStringLiteral("linear_velocity"));
    const double angular = readNumber(json, QStringLiteral("angular_velocity"));
    return TrajectoryPoint(PathPoint(x, y, z, qw, qx, qy, qz), time, linear, angular);
}

OrderedVariantMap TrajectoryPoint::toJson() const
{
    return OrderedVariantMap{{QStringLiteral("x"), x()},
                             {QStringLiteral("y"), y()},
                             {QStringLiteral("z"), z()},
                             {QStringLiteral("qw"), qw()},
                             {QStringLiteral("qx"), qx()},
                             {QStringLiteral("qy"), qy()},
                             {QStringLiteral("qz"), qz()},
                             {QStringLiteral("time_from_start"), _timeFromStart},
                             {QStringLiteral("linear_velocity"), _linearVelocity},
                             {QStringLiteral("angular_velocity"), _angularVelocity}};
}

QString TrajectoryPoint::toString() const
{
    // The four-string arg fills all markers in one pass.
    return QStringLiteral("TrajectoryPoint(x: %1, y: %2, z: %3, t: %4s)")
        .arg(fixed3(x()), fixed3(y()), fixed3(z()), fixed3(_timeFromStart));
}

} // namespace kestrix
