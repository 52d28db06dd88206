/*
 * Holds an arm's edited axes beside the base axes they are compared with. Parsing fills both maps
 * from the same key list, and edits go through copyWithAxis, which copies the edited map but
 * shares the base through a pointer to const. The override form is worked out on demand by
 * comparing each axis with its base, so no record of edits is kept.
 */
#include "kestrix_gui_core/models/motor_tuning_document.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

// The base is an empty map, not a null pointer, because baseAxis, baseAxes and the comparison
// dereference it without a check.
MotorTuningDocument::MotorTuningDocument() : _base(std::make_shared<const Axes>()) {}

MotorTuningDocument::MotorTuningDocument(Axes tuning, Axes base)
    : _tuning(std::move(tuning)), _base(std::make_shared<const Axes>(std::move(base)))
{
}

const QStringList &MotorTuningDocument::axisKeys()
{
    static const QStringList keys = {
        QStringLiteral("0x01"), QStringLiteral("0x02"), QStringLiteral("0x03"),
        QStringLiteral("0x04"), QStringLiteral("0x05"), QStringLiteral("0x06"),
    };
    return keys;
}

MotorTuningDocument MotorTuningDocument::fromJson(const QJsonObject &tuning, const QJsonObject &baseTuning)
{
    return MotorTuningDocument(_parseAxes(tuning), _parseAxes(baseTuning));
}

MotorTuningDocument::Axes MotorTuningDocument::_parseAxes(const QJsonObject &json)
{
    Axes axes;
    // Walking the fixed key list, not the object, gives every parsed map all six axes in the same
    // order; other keys in the JSON are ignored.
    for (const QString &key : axisKeys()) {
        const QJsonValue entry = json.value(key);
        if (entry.isNull() || entry.isUndefined()) {
            axes.insert(key, MotorAxisTuning());
            continue;
        }
        if (!entry.isObject()) {
            throw FormatException(QStringLiteral("Motor tuning axis \"%1\" must be a JSON object").arg(key));
        }
        axes.insert(key, MotorAxisTuning::fromJson(entry.toObject()));
    }
    return axes;
}

QJsonObject MotorTuningDocument::toJson() const
{
    QJsonObject json;
    for (const auto &[key, axis] : _tuning) {
        json.insert(key, axis.toJson());
    }
    return json;
}

QJsonObject MotorTuningDocument::toOverrideJson() const
{
    QJsonObject json;
    for (const auto &[key, axis] : _tuning) {
        // With a base velKp of 2.0 and an edited one of 2.5, that field is written and equal ones
        // are dropped. An axis the base lacks is compared with the empty tuning, so all its set
        // fields count as changed.
        const QJsonObject changed = axis.toJson(baseAxis(key));
        if (!changed.isEmpty()) {
            json.insert(key, changed);
        }
    }
    return json;
}

QStringList MotorTuningDocument::validate() const
{
    QStringList messages;
    for (const auto &[key, axis] : _tuning) {
        messages.append(axis.validate(key));
    }
    return messages;
}

MotorTuningDocument MotorTuningDocument::copyWithAxis(const QString &axisKey, const MotorAxisTuning &axis) const
{
    MotorTuningDocument copy = *this;
    copy._tuning.insert(axisKey, axis);
    return copy;
}

MotorAxisTuning MotorTuningDocument::axis(const QString &axisKey) const
{
    return _tuning.value(axisKey);
}

bool MotorTuningDocument::operator==(const MotorTuningDocument &other) const
{
    // Documents derived by copyWithAxis share one base, so the pointer test spares them the
    // comparison by value. It also makes a shared base equal to itself even if it holds a NaN.
    return _tuning == other._tuning && (_base == other._base || *_base == *other._base);
}

MotorAxisTuning MotorTuningDocument::baseAxis(const QString &axisKey) const
{
    return _base->value(axisKey);
}

} // namespace kestrix
