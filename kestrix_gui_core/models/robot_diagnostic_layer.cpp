/*
 * Converts a diagnostic layer to its wire text and its Chinese name, and finds a layer from wire
 * text by comparing against wireCode, so that each wire spelling is written only once.
 */
#include "kestrix_gui_core/models/robot_diagnostic_layer.h"

namespace kestrix {

RobotDiagnosticLayer robotDiagnosticLayerFromWireCode(const QString &wireCode)
{
    // A layer left out of this list would still be written by wireCode but would read back as
    // cmdServer.
    for (const auto layer : {RobotDiagnosticLayer::cmdServer, RobotDiagnosticLayer::motionLayer,
                             RobotDiagnosticLayer::driverLayer, RobotDiagnosticLayer::comLayer}) {
        // The parameter hides the function of the same name, so the call must be qualified.
        if (kestrix::wireCode(layer) == wireCode) {
            return layer;
        }
    }
    return RobotDiagnosticLayer::cmdServer;
}

QString wireCode(RobotDiagnosticLayer layer)
{
    switch (layer) {
    case RobotDiagnosticLayer::cmdServer:
        return QStringLiteral("cmd_server");
    case RobotDiagnosticLayer::motionLayer:
        return QStringLiteral("motion_layer");
    case RobotDiagnosticLayer::driverLayer:
        return QStringLiteral("driver_layer");
    case RobotDiagnosticLayer::comLayer:
        return QStringLiteral("com_layer");
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return {};
}

QString displayName(RobotDiagnosticLayer layer)
{
    switch (layer) {
    case RobotDiagnosticLayer::cmdServer:
        return QStringLiteral("命令服务");
    case RobotDiagnosticLayer::motionLayer:
        return QStringLiteral("运动层");
    case RobotDiagnosticLayer::driverLayer:
        return QStringLiteral("驱动层");
    case RobotDiagnosticLayer::comLayer:
        return QStringLiteral("通信层");
    }
    return {};
}

} // namespace kestrix
