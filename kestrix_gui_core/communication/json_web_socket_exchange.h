#pragma once

#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QJsonObject>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace kestrix {

// Bounds of the steps of one request/reply exchange with the controller's gateway.
struct JsonWebSocketExchangeTimings {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds reply{5000};
    std::chrono::milliseconds close{1000};
};

// Sends one JSON request to a WebSocket address and yields the JSON object of the reply. The request is
// ordered: its keys leave in the order the caller wrote them. Services take one so that tests can
// redirect or script the exchange.
using JsonWebSocketSender = std::function<QCoro::Task<QJsonObject>(QUrl address, OrderedJsonObject request)>;

// One request on a short-lived WebSocket of its own: connect (never through a proxy: the controller
// sits on the local network), send the request as one text frame, read the first inbound frame as a
// bounded JSON object, close. The socket is closed before the task ends, on success and on failure.
// Fails with RobotLinkTimeoutException when connecting or the reply takes too long, with
// RobotLinkSocketException when the link fails or closes before the reply, and with the
// FormatException of decodeBoundedJsonObjectMessage for a reply that is not a bounded JSON object.
QCoro::Task<QJsonObject> exchangeJsonOverWebSocket(QUrl address, OrderedJsonObject request,
                                                   JsonWebSocketExchangeTimings timings = {});

// exchangeJsonOverWebSocket with these timings, as a sender.
JsonWebSocketSender webSocketJsonSender(JsonWebSocketExchangeTimings timings = {});

} // namespace kestrix
