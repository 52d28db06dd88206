#pragma once

#include "kestrix_gui_core/communication/json_web_socket_exchange.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace kestrix::testing {

// What a redirecting sender saw: the address each request was meant for and its exact wire text.
struct SentRequests {
    QList<QUrl> addresses;
    QStringList texts;
};

// A real WebSocket exchange whose address keeps its host but is sent to `port`: the services always
// target the gateway port 8888, while the test's controller listens on a free port.
inline JsonWebSocketSender redirectingSender(quint16 port, std::shared_ptr<SentRequests> sent,
                                             JsonWebSocketExchangeTimings timings = {})
{
    return [port, sent, timings](QUrl address, OrderedJsonObject request) {
        sent->addresses.append(address);
        sent->texts.append(request.toJsonText());
        QUrl target = address;
        target.setPort(port);
        return exchangeJsonOverWebSocket(target, std::move(request), timings);
    };
}

} // namespace kestrix::testing
