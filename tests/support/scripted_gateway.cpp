/*
 * Takes WebSocket connections for a test: each text message is logged as a request first, then
 * answered with whatever reply is set at that moment.
 */
#include "support/scripted_gateway.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace kestrix::test {

ScriptedGateway::ScriptedGateway() : _server(QStringLiteral("gateway"), QWebSocketServer::NonSecureMode)
{
    // No port is given, so the system picks a free one, which port() reports.
    EXPECT_TRUE(_server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    connect(&_server, &QWebSocketServer::newConnection, this, [this] {
        QWebSocket *socket = _server.nextPendingConnection();
        ++connections;
        connect(socket, &QWebSocket::disconnected, this, [this] {
            ++disconnections;
            emit socketClosed();
        });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
            // Text that is no JSON object is still recorded, as an empty object.
            requests.append(QJsonDocument::fromJson(text.toUtf8()).object());
            if (reply) {
                socket->sendTextMessage(QString::fromUtf8(QJsonDocument(*reply).toJson(QJsonDocument::Compact)));
            }
        });
    });
}

} // namespace kestrix::test
