#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace kestrix {

// One joint motor's tuning as the controller stores it: joint limits, position and velocity loop gains
// and feed-forward gains, each set or unset. An immutable value of MotorTuningDocument; the
// administrator dialog edits it through withField.
class MotorAxisTuning {
public:
    std::optional<double> jointMin;
    std::optional<double> jointMax;
    std::optional<double> posKp;
    std::optional<double> posKi;
    std::optional<double> posKd;
    std::optional<double> velKp;
    std::optional<double> velKi;
    std::optional<double> velKd;
    std::optional<double> ffKp;
    std::optional<double> ffKd;

    // The ten JSON keys, in field order.
    static const QStringList &fieldKeys();

    // Numbers become set fields (integers widened); any other value or a missing key leaves a field unset.
    static MotorAxisTuning fromJson(const QJsonObject &json);

    // The set fields; with a baseline only those whose value differs from it (an unset baseline field
    // differs from everything, NaN from everything). Qt's object sorts its keys; the controller reads
    // the members by name, so field order is not part of the wire form.
    QJsonObject toJson(const std::optional<MotorAxisTuning> &baseline = std::nullopt) const;

    // Unset for a key that is not one of the ten.
    std::optional<double> valueForField(const QString &key) const;
    // A copy with that one field replaced (nullopt unsets it); an unknown key gives an equal copy.
    MotorAxisTuning withField(const QString &key, std::optional<double> value) const;

    // The messages of every rule the values break, in a fixed order; empty when valid.
    QStringList validate(const QString &axisKey) const;

    bool isEmpty() const;
    // Field-wise; a set NaN equals nothing, itself included.
    bool operator==(const MotorAxisTuning &other) const;

private:
    using Field = std::optional<double> MotorAxisTuning::*;
    static const std::array<Field, 10> &_fields();
    static std::optional<Field> _fieldFor(const QString &key);
};

} // namespace kestrix
