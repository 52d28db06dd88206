/*
 * Converts a severity to its wire text and back, with the reverse lookup reusing wireCode so that
 * both directions share one set of spellings.
 */
#include "kestrix_gui_core/models/robot_diagnostic_severity.h"

namespace kestrix {

RobotDiagnosticSeverity robotDiagnosticSeverityFromWireCode(const QString &wireCode)
{
    // A new severity must be added here as well as in the switch, or its text reads back as info.
    for (const auto severity : {RobotDiagnosticSeverity::info, RobotDiagnosticSeverity::warning,
                                RobotDiagnosticSeverity::error, RobotDiagnosticSeverity::critical}) {
        if (kestrix::wireCode(severity) == wireCode) {
            return severity;
        }
    }
    // Matching is case-sensitive, so "Error" ends here too.
    return RobotDiagnosticSeverity::info;
}

QString wireCode(RobotDiagnosticSeverity severity)
{
    switch (severity) {
    case RobotDiagnosticSeverity::info:
        return QStringLiteral("info");
    case RobotDiagnosticSeverity::warning:
        return QStringLiteral("warning");
    case RobotDiagnosticSeverity::error:
        return QStringLiteral("error");
    case RobotDiagnosticSeverity::critical:
        return QStringLiteral("critical");
    }
    return {};
}

} // namespace kestrix
