/*
 * Samples a straight line at equal fractions of its length and has TimeParameterization time the
 * result. Position and orientation use the same fraction, so the tool turns evenly from the start
 * to the end orientation while it travels. The checks come before the count, and the count before
 * any sample, so bad input fails without building a list.
 */
#include "kestrix_gui_core/trajectory/line_generator.h"

#include "kestrix_gui_core/trajectory/path_sample_count.h"
#include "kestrix_gui_core/trajectory/time_parameterization.h"
#include "kestrix_gui_core/trajectory/trajectory_argument_checks.h"

#include <cmath>
#include <utility>

namespace kestrix {

Trajectory LineGenerator::generate(const VelocityConstraints &constraints) const
{
    constraints.validate();
    _validateConfig();
    const double length = _config.length();
    // A line of length 0 still gets 2 samples, so a pure turn on the spot works: its time then
    // comes from the rotation alone.
    const int count = pathSampleCount(length, constraints.maxLinearVelocity, _config.sampleRate);
    const Vector3D travel = _config.end - _config.start;
    QList<PathPoint> samples;
    samples.reserve(count);
    for (int index = 0; index < count; ++index) {
        // Dividing by count - 1 makes the last fraction exactly 1. With 5 samples the fractions
        // are 0, 0.25, 0.5, 0.75 and 1.
        const double fraction = double(index) / double(count - 1);
        samples.append(PathPoint(_config.start + travel * fraction, _interpolateOrientation(fraction)));
    }
    // Rounded half away from zero, and printed as a real so no length can overflow an integer.
    const QString name = QStringLiteral("Line_%1mm").arg(QString::number(std::round(length * 1000.0), 'f', 0));
    return Trajectory(name, TimeParameterization::parameterize(constraints, samples), TrajectoryType::line);
}

void LineGenerator::_validateConfig() const
{
    // The keys are the names an ArgumentException reports, and the first non-finite value in this
    // order is the one named.
    const std::pair<const char *, double> values[] = {
        {"start.x", _config.start.x()}, {"start.y", _config.start.y()}, {"start.z", _config.start.z()},
        {"end.x", _config.end.x()},     {"end.y", _config.end.y()},     {"end.z", _config.end.z()},
        {"startQw", _config.startQw},   {"startQx", _config.startQx},   {"startQy", _config.startQy},
        {"startQz", _config.startQz},   {"endQw", _config.endQw},       {"endQx", _config.endQx},
        {"endQy", _config.endQy},       {"endQz", _config.endQz},       {"sampleRate", _config.sampleRate}};
    for (const auto &[key, value] : values) {
        requireFiniteArgument(QString::fromLatin1(key), value);
    }
}

QuaternionRecord LineGenerator::_interpolateOrientation(double fraction) const
{
    // Takes the shorter way round, since q and -q are the same orientation and a plain blend could
    // turn the long way.
    return interpolateQuaternionShortestPath({_config.startQw, _config.startQx, _config.startQy, _config.startQz},
                                             {_config.endQw, _config.endQx, _config.endQy, _config.endQz}, fraction);
}

} // namespace kestrix
