#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QWebSocket;
class QWebSocketServer;

namespace kestrix::test {

// The calibration runtime's event socket as its clients see it: a real WebSocket server on 127.0.0.1 that takes
// connections on "/ws/calibration" (others are closed at once), sends each new client the scripted opening
// events and pushes further events on demand. Owned by FakeCameraRuntime.
class FakeCalibrationEventServer : public QObject {
    Q_OBJECT

public:
    static const QString kPath;

    FakeCalibrationEventServer();
    ~FakeCalibrationEventServer() override;

    quint16 port() const;
    // Sent, in order, to every client as soon as it is connected.
    void setOpeningEvents(QStringList texts) { _openingEvents = std::move(texts); }
    // One text message to every connected client.
    void push(const QString &text);
    int clientCount() const;
    // The request path of every connection attempt, in order.
    QStringList requestedPaths() const { return _requestedPaths; }

signals:
    void clientConnected();

private:
    void _acceptPending();

    std::unique_ptr<QWebSocketServer> _server;
    QList<QPointer<QWebSocket>> _clients;
    QStringList _openingEvents;
    QStringList _requestedPaths;
};

} // namespace kestrix::test
