#pragma once

#include "kestrix_gui_core/communication/json_web_socket_exchange.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

namespace kestrix {

// The controller's answer to a recorded initial pose.
struct InitialPoseSaveResult {
    // The control service must restart (or the arm be selected again) before the pose takes effect.
    bool requiresRestart = false;
};

// Records joint positions on the controller as the initial pose override of one arm, on a short-lived
// WebSocket to the gateway. Holds nothing but its sender; owned by the motor tuning administrator
// dialog. A request keeps running safely when the service is destroyed under it.
class InitialPoseService {
public:
    explicit InitialPoseService(JsonWebSocketSender sender = webSocketJsonSender());

    // `positions`: J1 to J6 in radians, all finite; anything else fails before anything is sent.
    QCoro::Task<InitialPoseSaveResult> saveCurrentPose(QString armModel, QString host, QString mount,
                                                       QList<double> positions, QString slot, QString sn);

    // ws://<host>:8888; a blank host fails with "Robot host must not be empty".
    static QUrl controllerUri(const QString &host);

private:
    static void _requirePositions(const QList<double> &positions);
    static void _requireType(const QJsonObject &reply);

    JsonWebSocketSender _sender;
};

} // namespace kestrix
