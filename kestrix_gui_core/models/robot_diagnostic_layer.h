#pragma once

#include <QString>

namespace kestrix {

// The controller layer that reported a diagnostic event. Declaration order is part of the contract.
enum class RobotDiagnosticLayer { cmdServer, motionLayer, driverLayer, comLayer };

// The layer whose wire code equals the text exactly; any other text is the command server.
RobotDiagnosticLayer robotDiagnosticLayerFromWireCode(const QString &wireCode);

// "cmd_server", "motion_layer", "driver_layer", "com_layer".
QString wireCode(RobotDiagnosticLayer layer);

// The layer's Chinese name as the operator reads it.
QString displayName(RobotDiagnosticLayer layer);

} // namespace kestrix
