#pragma once

#include "kestrix_gui_core/communication/controller_gateway_port.h"
#include "kestrix_gui_core/communication/json_web_socket_exchange.h"
#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

namespace kestrix {

// ws://<host>:8888 with the host's surrounding blanks removed; a blank host fails with a FormatException.
QUrl controllerGatewayUri(const QString &host);

// Sends one administrator request through `sender`. A time-out of the sender becomes a time-out of the
// same duration carrying `timeoutText`, the words the operator reads; any other failure passes unchanged.
QCoro::Task<QJsonObject> sendControllerGatewayRequest(JsonWebSocketSender sender, QUrl address,
                                                      OrderedJsonObject request, QString timeoutText);

// The time-out text of an administrator request: what timed out, then where to look ("host" as given).
QString controllerGatewayTimeoutText(const QString &operation, const QString &host);

// Whether a save reply asks for a restart of the control service: only the JSON value true does.
bool replyRequiresRestart(const QJsonObject &reply);

} // namespace kestrix
