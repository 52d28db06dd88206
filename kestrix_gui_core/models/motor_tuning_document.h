#pragma once

#include "kestrix_gui_core/models/motor_axis_tuning.h"
#include "kestrix_gui_core/utils/ordered_map.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace kestrix {

// The six joint motors' tuning of one arm as read from the controller: the effective axes the
// operator edits and the controller's base axes they are compared with. An immutable value held by
// the motor tuning administrator dialog; an edit makes a new document with copyWithAxis.
class MotorTuningDocument {
public:
    using Axes = OrderedMap<QString, MotorAxisTuning>;

    MotorTuningDocument();
    MotorTuningDocument(Axes tuning, Axes base);

    // "0x01" to "0x06": joints J1 to J6 by the id of their motor, in the order they are handled.
    static const QStringList &axisKeys();

    // Both objects hold one entry per axis key; a missing or null entry is the empty tuning, any other
    // entry that is not an object fails with a FormatException naming the key.
    static MotorTuningDocument fromJson(const QJsonObject &tuning, const QJsonObject &baseTuning);

    // Every tuning axis with all its set fields.
    QJsonObject toJson() const;
    // Per axis only the fields that differ from the base; axes without such fields are left out.
    QJsonObject toOverrideJson() const;
    // The messages of all tuning axes in order; empty when the document may be saved.
    QStringList validate() const;

    // That axis replaced in its place, or added at the end; the base axes are shared.
    MotorTuningDocument copyWithAxis(const QString &axisKey, const MotorAxisTuning &axis) const;

    // The empty tuning when the document has no such axis.
    MotorAxisTuning axis(const QString &axisKey) const;
    MotorAxisTuning baseAxis(const QString &axisKey) const;

    const Axes &tuningAxes() const { return _tuning; }
    // Same axes in the same order, tuning and base alike.
    bool operator==(const MotorTuningDocument &other) const;
    const Axes &baseAxes() const { return *_base; }

private:
    static Axes _parseAxes(const QJsonObject &json);

    Axes _tuning;
    std::shared_ptr<const Axes> _base;
};

} // namespace kestrix
