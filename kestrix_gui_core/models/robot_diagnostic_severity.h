#pragma once

#include <QString>

namespace kestrix {

// How serious a controller diagnostic event is; the shell colours and times its notice by it.
// Declaration order is part of the contract.
enum class RobotDiagnosticSeverity { info, warning, error, critical };

// The severity whose wire code equals the text exactly; any other text is info.
RobotDiagnosticSeverity robotDiagnosticSeverityFromWireCode(const QString &wireCode);

// "info", "warning", "error", "critical".
QString wireCode(RobotDiagnosticSeverity severity);

} // namespace kestrix
