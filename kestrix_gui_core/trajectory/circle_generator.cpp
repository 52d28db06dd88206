/*
 * Samples an arc at equal angle steps and hands the samples to TimeParameterization for their
 * times. The checks run first, then the sample count follows from arc length, speed limit and
 * sample rate, and an orthonormal basis u, v turns each angle into a position. Position is center
 * + u·r·cos(angle) + v·r·sin(angle), so angle 0 lies on the u side of the centre. The choice of u
 * in _circleBasis therefore decides where an arc starts, and changing it moves existing arcs
 * around their circle.
 */
#include "kestrix_gui_core/trajectory/circle_generator.h"

#include "kestrix_gui_core/trajectory/path_sample_count.h"
#include "kestrix_gui_core/trajectory/time_parameterization.h"
#include "kestrix_gui_core/trajectory/trajectory_argument_checks.h"
#include "kestrix_gui_core/utils/argument_exception.h"

#include <cmath>
#include <utility>

namespace kestrix {

namespace {

constexpr double kMinAngleSpan = 1e-12;
constexpr double kMinBasisLength = 1e-10;

// The reference axis that `normal` is least aligned with of the two offered.
Vector3D referenceAxis(double normalComponent, const Vector3D &first, const Vector3D &second)
{
    // For a unit normal, a component below 0.9 leaves the first axis a perpendicular part longer
    // than sqrt(1 - 0.81), about 0.44, enough to normalise accurately. From 0.9 up the second axis
    // is the better choice.
    return std::abs(normalComponent) < 0.9 ? first : second;
}

Vector3D perpendicularPart(const Vector3D &reference, const Vector3D &normal)
{
    return reference - normal * reference.dot(normal);
}

} // namespace

Trajectory CircleGenerator::generate(const VelocityConstraints &constraints) const
{
    // Comes first because pathSampleCount divides by maxLinearVelocity.
    constraints.validate();
    _validateConfig();
    const int count = pathSampleCount(_config.arcLength(), constraints.maxLinearVelocity, _config.sampleRate);
    const Basis basis = _circleBasis();
    const QuaternionRecord orientation = normalizeQuaternion({_config.qw, _config.qx, _config.qy, _config.qz});
    // The count is at least 2, so the divisor is never 0. The step keeps its sign: from 0 to -1.5
    // with 4 samples it is -0.5, and the arc runs clockwise seen from the normal's tip.
    const double step = (_config.endAngle - _config.startAngle) / double(count - 1);
    QList<PathPoint> samples;
    samples.reserve(count);
    for (int index = 0; index < count; ++index) {
        const double angle = _config.startAngle + step * index;
        const Point3D position = _config.center + basis.u * (_config.radius * std::cos(angle)) +
                                 basis.v * (_config.radius * std::sin(angle));
        samples.append(PathPoint(position, orientation));
    }
    const QString name = QStringLiteral("Circle_%1m").arg(QString::number(_config.radius, 'f', 2));
    return Trajectory(name, TimeParameterization::parameterize(constraints, samples), TrajectoryType::circle);
}

void CircleGenerator::_validateConfig() const
{
    const std::pair<const char *, double> values[] = {
        {"center.x", _config.center.x()},  {"center.y", _config.center.y()},   {"center.z", _config.center.z()},
        {"radius", _config.radius},        {"normal.x", _config.normal.x()},   {"normal.y", _config.normal.y()},
        {"normal.z", _config.normal.z()},  {"startAngle", _config.startAngle}, {"endAngle", _config.endAngle},
        {"sampleRate", _config.sampleRate}};
    for (const auto &[key, value] : values) {
        requireFiniteArgument(QString::fromLatin1(key), value);
    }
    // Written as a negated comparison, here and below, so that NaN is rejected too.
    if (!(_config.radius > 0.0)) {
        throw ArgumentException(QStringLiteral("radius"), argumentValueText(_config.radius),
                                QStringLiteral("must be positive"));
    }
    if (!(std::abs(_config.endAngle - _config.startAngle) > kMinAngleSpan)) {
        throw ArgumentException(QStringLiteral("圆轨迹的起止角度不能相同"));
    }
    // Called only for its exceptions, so that a bad normal is reported before a too large sample
    // count; generate builds the basis again for use.
    _circleBasis();
}

CircleGenerator::Basis CircleGenerator::_circleBasis() const
{
    const Vector3D n = _config.normal.normalized();
    if (!(n.length() > kMinBasisLength)) {
        throw ArgumentException(QStringLiteral("normal"), _config.normal.toString(),
                                QStringLiteral("must not be zero"));
    }
    Vector3D projected = perpendicularPart(referenceAxis(n.x(), {1, 0, 0}, {0, 1, 0}), n);
    if (!(projected.length() > kMinBasisLength)) {
        projected = perpendicularPart(referenceAxis(n.y(), {0, 1, 0}, {0, 0, 1}), n);
    }
    const Vector3D u = projected.normalized();
    // For the normal (0, 0, 1) u is (1, 0, 0) and v is (0, 1, 0). For (1, 0, 0) the second axis is
    // taken, giving u (0, 1, 0) and v (0, 0, 1).
    const Vector3D v = n.cross(u).normalized();
    if (!(u.length() > kMinBasisLength) || !(v.length() > kMinBasisLength)) {
        throw ArgumentException(QStringLiteral("无法为圆轨迹建立有效平面坐标系"));
    }
    return {u, v};
}

} // namespace kestrix
