/*
 * Runs a WebSocket server on the loopback interface that sends scripted text events to its
 * clients. _acceptPending() admits clients that ask for `kPath`, sends them the opening events and
 * then emits clientConnected(); push() later sends to those still there. The client list holds
 * guarded pointers, because sockets delete themselves after disconnecting.
 */
#include "support/fake_calibration_event_server.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>

#include <stdexcept>

namespace kestrix::test {

const QString FakeCalibrationEventServer::kPath = QStringLiteral("/ws/calibration");

FakeCalibrationEventServer::FakeCalibrationEventServer()
    : _server(std::make_unique<QWebSocketServer>(QStringLiteral("fake-calibration-runtime"),
                                                 QWebSocketServer::NonSecureMode))
{
    // Port 0 lets the system pick a free port, which port() then reports.
    if (!_server->listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("the calibration event server could not listen on 127.0.0.1");
    }
    connect(_server.get(), &QWebSocketServer::newConnection, this, &FakeCalibrationEventServer::_acceptPending);
}

FakeCalibrationEventServer::~FakeCalibrationEventServer()
{
    for (const QPointer<QWebSocket> &client : _clients) {
        if (client) {
            client->abort();
        }
    }
}

quint16 FakeCalibrationEventServer::port() const
{
    return _server->serverPort();
}

void FakeCalibrationEventServer::push(const QString &text)
{
    for (const QPointer<QWebSocket> &client : _clients) {
        if (client) {
            client->sendTextMessage(text);
        }
    }
}

int FakeCalibrationEventServer::clientCount() const
{
    int count = 0;
    for (const QPointer<QWebSocket> &client : _clients) {
        // A socket that is closing or awaiting deletion still has a live pointer, so its state is
        // checked too.
        count += client && client->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    }
    return count;
}

void FakeCalibrationEventServer::_acceptPending()
{
    // Takes connections until none is pending, since several may be waiting by the time the slot
    // runs.
    while (QWebSocket *client = _server->nextPendingConnection()) {
        client->setParent(this);
        // Noted before the path is checked, so refused requests are listed as well.
        _requestedPaths.append(client->requestUrl().path());
        connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
        // A refused client never enters `_clients`, so push() and clientCount() pass over it.
        if (client->requestUrl().path() != kPath) {
            client->close(QWebSocketProtocol::CloseCodePolicyViolated);
            continue;
        }
        _clients.append(client);
        for (const QString &text : _openingEvents) {
            client->sendTextMessage(text);
        }
        // Emitted last, so whatever a test pushes in response follows the opening events.
        emit clientConnected();
    }
}

} // namespace kestrix::test
