#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>

namespace kestrix {

// Grip strength and jaw stroke of a custom end effector driven by a DM4310 or DM4340 motor; kept
// in an arm's DeviceConfig and sent to the controller as part of its payload. Immutable value.
class CustomEndEffectorConfig {
    Q_GADGET
    Q_PROPERTY(int strength READ strength CONSTANT)
    Q_PROPERTY(double strokeMin READ strokeMin CONSTANT)
    Q_PROPERTY(double strokeMax READ strokeMax CONSTANT)
    Q_PROPERTY(bool valid READ valid CONSTANT)

public:
    static constexpr int kDefaultStrength = 4;
    static constexpr double kDefaultStrokeMin = 0.01;
    static constexpr double kDefaultStrokeMax = 2.2;
    static constexpr double kStrokeLimit = 12.5;

    CustomEndEffectorConfig() = default;
    CustomEndEffectorConfig(int strength, double strokeMin, double strokeMax)
        : _strength(strength), _strokeMin(strokeMin), _strokeMax(strokeMax)
    {
    }

    // No value (absent or null) gives the default. Raises FormatException when the value is not an
    // object, when "strength", "stroke_min" or "stroke_max" is missing or not a number, or when the
    // numbers read are not valid.
    static CustomEndEffectorConfig fromJson(const QJsonValue &value);
    // {"strength", "stroke_min", "stroke_max"}: the stored form and the controller payload alike.
    QJsonObject toPayload() const;

    int strength() const { return _strength; }
    double strokeMin() const { return _strokeMin; }
    double strokeMax() const { return _strokeMax; }
    bool valid() const;
    // The motor position for an opening fraction: 0 gives the stroke's maximum, 1 its minimum.
    double positionForPercent(double fraction) const;

    bool operator==(const CustomEndEffectorConfig &other) const = default;

private:
    int _strength = kDefaultStrength;
    double _strokeMin = kDefaultStrokeMin;
    double _strokeMax = kDefaultStrokeMax;
};

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::CustomEndEffectorConfig)
