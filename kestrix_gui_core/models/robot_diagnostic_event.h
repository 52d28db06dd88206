#pragma once

#include "kestrix_gui_core/models/robot_diagnostic_layer.h"
#include "kestrix_gui_core/models/robot_diagnostic_severity.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

// One short diagnostic a controller layer reported in a state frame's "diagnostics" list.
// Parsed by the state fan-out, published per arm, turned into a notice by the shell.
// Immutable value; only what the notice needs is kept.
class RobotDiagnosticEvent {
public:
    RobotDiagnosticEvent(RobotDiagnosticLayer layer, RobotDiagnosticSeverity severity, QString code,
                         std::optional<qint64> canId = std::nullopt);

    // Throws FormatException "Invalid robot diagnostic event" when a required member is
    // missing or of the wrong kind.
    static RobotDiagnosticEvent fromJson(const QJsonObject &json);

    // The valid events of a "diagnostics" value, in order; anything but a list gives none.
    static QList<RobotDiagnosticEvent> listFromJson(const QJsonValue &json);

    RobotDiagnosticLayer layer() const { return _layer; }
    RobotDiagnosticSeverity severity() const { return _severity; }
    const QString &code() const { return _code; }
    const std::optional<qint64> &canId() const { return _canId; }

    // Events with equal keys are one notice: layer wire code, code and CAN id (-1 when none).
    QString dedupeKey() const;

    bool operator==(const RobotDiagnosticEvent &other) const = default;

private:
    RobotDiagnosticLayer _layer;
    RobotDiagnosticSeverity _severity;
    QString _code;
    std::optional<qint64> _canId;
};

} // namespace kestrix
