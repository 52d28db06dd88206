#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

namespace kestrix {

// Working and highest speed of a screwdriver end effector, kept in an arm's DeviceConfig and
// sent to the controller as texts with one decimal. Immutable value.
class ScrewdriverConfig {
    Q_GADGET
    Q_PROPERTY(double defaultVelocity READ defaultVelocity CONSTANT)
    Q_PROPERTY(double maxVelocity READ maxVelocity CONSTANT)
    Q_PROPERTY(QString defaultVelocityString READ defaultVelocityString CONSTANT)
    Q_PROPERTY(QString maxVelocityString READ maxVelocityString CONSTANT)

public:
    static constexpr double kDefaultVelocity = 2.0;
    static constexpr double kDefaultMaxVelocity = 6.0;
    static constexpr double kMinVelocity = 0.1;
    static constexpr double kMaxVelocity = 20.0;

    ScrewdriverConfig() = default;
    ScrewdriverConfig(double defaultVelocity, double maxVelocity)
        : _defaultVelocity(defaultVelocity), _maxVelocity(maxVelocity)
    {
    }

    // Reads "defaultVelocity" and "maxVelocity" leniently; never fails.
    static ScrewdriverConfig fromJson(const QJsonObject &json);
    QJsonObject toJson() const;

    double defaultVelocity() const { return _defaultVelocity; }
    double maxVelocity() const { return _maxVelocity; }
    QString defaultVelocityString() const;
    QString maxVelocityString() const;

    bool operator==(const ScrewdriverConfig &other) const = default;

private:
    double _defaultVelocity = kDefaultVelocity;
    double _maxVelocity = kDefaultMaxVelocity;
};

// A speed read from settings or a controller reply: none, NaN or infinite gives the fall-back,
// anything else is clamped to the allowed range.
double normalizeScrewdriverVelocity(std::optional<double> value, double fallback);

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::ScrewdriverConfig)
