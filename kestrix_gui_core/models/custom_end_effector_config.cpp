/*
 * Reads, checks and writes the grip settings of a custom end effector. fromJson lets through only
 * numbers that pass valid(), whereas the constructor stores what it is given, so code that builds
 * a value itself has to ask valid(). toPayload writes the same three keys that fromJson reads.
 */
#include "kestrix_gui_core/models/custom_end_effector_config.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

const QString kInvalidConfig = QStringLiteral("Invalid custom end effector config");

double requiredNumber(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (!value.isDouble()) {
        throw FormatException(kInvalidConfig + QStringLiteral(": ") + key + QStringLiteral(" must be a number"));
    }
    return value.toDouble();
}

} // namespace

bool CustomEndEffectorConfig::valid() const
{
    // Both ends of the stroke may touch the limit, but an empty or reversed stroke is refused.
    return _strength >= 1 && _strength <= 5 && std::isfinite(_strokeMin) && std::isfinite(_strokeMax) &&
           _strokeMin >= -kStrokeLimit && _strokeMin < _strokeMax && _strokeMax <= kStrokeLimit;
}

double CustomEndEffectorConfig::positionForPercent(double fraction) const
{
    // Opening runs against the motor position: with the default stroke of 0.01 to 2.2, a fraction
    // of 0.25 gives 2.2 - 2.19 * 0.25 = 1.6525.
    return _strokeMax - (_strokeMax - _strokeMin) * std::clamp(fraction, 0.0, 1.0);
}

CustomEndEffectorConfig CustomEndEffectorConfig::fromJson(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull()) {
        return CustomEndEffectorConfig();
    }
    if (!value.isObject()) {
        throw FormatException(kInvalidConfig);
    }
    const QJsonObject json = value.toObject();
    const double strength = requiredNumber(json, QStringLiteral("strength"));
    const double strokeMin = requiredNumber(json, QStringLiteral("stroke_min"));
    const double strokeMax = requiredNumber(json, QStringLiteral("stroke_max"));
    // The strength is truncated, not rounded; anything out of the int range is invalid anyway.
    const double truncated = std::trunc(strength);
    // The range is tested before the cast because casting a double that does not fit an int is
    // undefined. So 5.9 becomes 5, while 0.9 and 6 become 0, which valid() refuses.
    const int level = (truncated >= 1 && truncated <= 5) ? static_cast<int>(truncated) : 0;
    const CustomEndEffectorConfig config(level, strokeMin, strokeMax);
    if (!config.valid()) {
        throw FormatException(kInvalidConfig);
    }
    return config;
}

QJsonObject CustomEndEffectorConfig::toPayload() const
{
    return QJsonObject{{QStringLiteral("strength"), _strength},
                       {QStringLiteral("stroke_min"), _strokeMin},
                       {QStringLiteral("stroke_max"), _strokeMax}};
}

} // namespace kestrix
