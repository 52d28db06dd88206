#pragma once

#include "kestrix_gui_core/communication/json_web_socket_exchange.h"
#include "kestrix_gui_core/models/motor_tuning_document.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

namespace kestrix {

// The controller's answer to a saved tuning.
struct MotorTuningSaveResult {
    // The control service must restart before the saved tuning takes effect.
    bool requiresRestart = false;
};

// Reads an arm's motor tuning from the controller's gateway and saves the operator's changes as an
// override of the base tuning, each request on a short-lived WebSocket of its own. Holds nothing but its
// sender; owned by the motor tuning administrator dialog. A request keeps running safely when the
// service is destroyed under it.
class MotorTuningService {
public:
    explicit MotorTuningService(JsonWebSocketSender sender = webSocketJsonSender());

    QCoro::Task<MotorTuningDocument> fetch(QString armModel, QString host, QString sn);
    // An invalid document fails with its validation messages (one per line) and is never sent.
    QCoro::Task<MotorTuningSaveResult> save(MotorTuningDocument document, QString host, QString sn);

    // ws://<host>:8888; a blank host fails with "Robot host must not be empty".
    static QUrl controllerUri(const QString &host);

private:
    static void _requireType(const QJsonObject &reply, const QString &type);
    static QJsonObject _objectMember(const QJsonObject &reply, const QString &key);

    JsonWebSocketSender _sender;
};

} // namespace kestrix
