#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocketServer>

#include <chrono>

class QWebSocket;

namespace kestrix {

// The headset's WebSocket server: it reads each new connection's HTTP request head, hands a WebSocket upgrade
// (any path, no subprotocol) to Qt's WebSocket handshake and answers anything else with status 400 and an empty
// body before closing it. A request head larger than 16 KiB or not complete in time is answered the same way.
class VrWebSocketServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxRequestHead = 16 * 1024;

    explicit VrWebSocketServer(std::chrono::milliseconds requestHeadTimeout, QObject *parent = nullptr);
    ~VrWebSocketServer() override;

    // Listens on the address and port; false with `errorString` set when the bind fails.
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return _tcp.errorString(); }
    quint16 serverPort() const { return _tcp.serverPort(); }
    // Stops listening and drops every connection that is still in its HTTP request.
    void close();

    // Whether an HTTP request head (up to and including its blank line) asks for a WebSocket upgrade.
    static bool isUpgradeRequest(const QByteArray &head);

signals:
    // A headset completed the WebSocket handshake; the receiver takes the socket (its parent is this server until
    // the receiver sets another).
    void newConnection(QWebSocket *socket);

private:
    void _onTcpConnection();
    void _inspect(QTcpSocket *socket);
    void _release(QTcpSocket *socket);
    void _refuse(QTcpSocket *socket);
    void _onWebSocketConnection();
    void _adoptConnection(QWebSocket *webSocket);

    std::chrono::milliseconds _requestHeadTimeout;
    QTcpServer _tcp;
    QWebSocketServer _webSockets;
    // Connections still in their HTTP request head.
    QList<QPointer<QTcpSocket>> _inspecting;
    // Connections handed to the WebSocket handshake.
    QList<QPointer<QTcpSocket>> _upgrading;
};

} // namespace kestrix
