#pragma once

#include "kestrix_gui_core/models/robot_diagnostic_severity.h"

#include <QString>

namespace kestrix {

// The operator's notice for one controller diagnostic event: a title, what happened, what to
// do, and the event's severity. Built by RobotDiagnosticMessageService; immutable value.
class RobotDiagnosticMessage {
public:
    RobotDiagnosticMessage(QString title, QString detail, QString advice, RobotDiagnosticSeverity severity)
        : _title(std::move(title)), _detail(std::move(detail)), _advice(std::move(advice)), _severity(severity)
    {
    }

    const QString &title() const { return _title; }
    const QString &detail() const { return _detail; }
    const QString &advice() const { return _advice; }
    RobotDiagnosticSeverity severity() const { return _severity; }

    bool operator==(const RobotDiagnosticMessage &other) const = default;

private:
    QString _title;
    QString _detail;
    QString _advice;
    RobotDiagnosticSeverity _severity;
};

} // namespace kestrix
