/*
 * Accepts TCP connections itself and passes only WebSocket upgrades on to Qt's WebSocket server. A
 * new connection waits in `_inspecting` under a deadline until its request head is complete, and
 * is then refused or moved to `_upgrading` for the handshake. After a successful handshake the
 * connection becomes a child of its WebSocket, which is announced with `newConnection`. Both
 * outcomes of the inspection go through `_release`, so a late read or timeout cannot act on the
 * socket again.
 */
#include "kestrix_gui_core/services/vr/vr_websocket_server.h"

#include <QTcpSocket>
#include <QTimer>

#include <utility>
#include <QWebSocket>

namespace kestrix {

namespace {

constexpr char kHeadEnd[] = "\r\n\r\n";

// The comma-separated tokens of a header value, trimmed and in lower case.
QList<QByteArray> headerTokens(const QByteArray &value)
{
    QList<QByteArray> tokens;
    for (const QByteArray &token : value.split(',')) {
        tokens.append(token.trimmed().toLower());
    }
    return tokens;
}

} // namespace

VrWebSocketServer::VrWebSocketServer(std::chrono::milliseconds requestHeadTimeout, QObject *parent)
    : QObject(parent), _requestHeadTimeout(requestHeadTimeout),
      _webSockets(QStringLiteral("Brenvoy Pelbay"), QWebSocketServer::NonSecureMode)
{
    connect(&_tcp, &QTcpServer::newConnection, this, &VrWebSocketServer::_onTcpConnection);
    connect(&_webSockets, &QWebSocketServer::newConnection, this, &VrWebSocketServer::_onWebSocketConnection);
}

VrWebSocketServer::~VrWebSocketServer()
{
    close();
}

bool VrWebSocketServer::listen(const QHostAddress &address, quint16 port)
{
    return _tcp.listen(address, port);
}

void VrWebSocketServer::close()
{
    _tcp.close();
    // The lists are emptied before the loops because abort can emit `disconnected` at once, and
    // its handler changes `_inspecting`. WebSockets already announced are not touched.
    for (const QPointer<QTcpSocket> &socket : std::exchange(_upgrading, {})) {
        if (socket) {
            socket->abort();
        }
    }
    const QList<QPointer<QTcpSocket>> inspecting = std::exchange(_inspecting, {});
    for (const QPointer<QTcpSocket> &socket : inspecting) {
        if (socket) {
            _release(socket);
            socket->abort();
            socket->deleteLater();
        }
    }
}

bool VrWebSocketServer::isUpgradeRequest(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty() || !lines.first().startsWith("GET ")) {
        return false;
    }
    bool upgrade = false;
    bool connectionUpgrade = false;
    bool key = false;
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a header name, such as the blank one that ends the head.
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade") {
            upgrade = headerTokens(value).contains("websocket");
        } else if (name == "connection") {
            // The value is a list: "keep-alive, Upgrade" gives the tokens "keep-alive" and
            // "upgrade", which passes.
            connectionUpgrade = headerTokens(value).contains("upgrade");
        } else if (name == "sec-websocket-key") {
            key = !value.isEmpty();
        }
    }
    return upgrade && connectionUpgrade && key;
}

void VrWebSocketServer::_onTcpConnection()
{
    while (QTcpSocket *socket = _tcp.nextPendingConnection()) {
        socket->setParent(this);
        _inspecting.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _inspect(socket); });
        // The receiver is the socket itself, so this connection survives `_release`, which cuts
        // only those to the server. Refused sockets rely on it for their deletion.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::disconnected, this,
                [this, socket] { _inspecting.removeAll(QPointer<QTcpSocket>(socket)); });
        // As a child of the socket, the timer dies with it and can be found by `_release`.
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket] { _refuse(socket); });
        deadline->start(_requestHeadTimeout);
    }
}

void VrWebSocketServer::_inspect(QTcpSocket *socket)
{
    // Peeked, not read: the WebSocket handshake reads the same request again.
    const QByteArray head = socket->peek(kMaxRequestHead);
    const qsizetype end = head.indexOf(kHeadEnd);
    if (end < 0) {
        // peek returns at most the limit, so a full buffer without a blank line means the head is
        // too large. A head of exactly 16384 bytes, with its end mark at index 16380, still
        // passes.
        if (head.size() >= kMaxRequestHead) {
            _refuse(socket);
        }
        return;
    }
    if (!isUpgradeRequest(head.left(end + 2))) {
        _refuse(socket);
        return;
    }
    _release(socket);
    // A failed handshake ends with the connection closed, which still deletes it; a WebSocket adopts it.
    _upgrading.append(socket);
    _webSockets.handleConnection(socket);
}

void VrWebSocketServer::_release(QTcpSocket *socket)
{
    _inspecting.removeAll(QPointer<QTcpSocket>(socket));
    socket->disconnect(this);
    // Possibly called from the deadline's own tick: the timer goes after it.
    for (QTimer *deadline : socket->findChildren<QTimer *>(Qt::FindDirectChildrenOnly)) {
        deadline->stop();
        deadline->deleteLater();
    }
}

void VrWebSocketServer::_refuse(QTcpSocket *socket)
{
    _release(socket);
    socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Closes only after the waiting reply bytes are written.
    socket->disconnectFromHost();
}

void VrWebSocketServer::_onWebSocketConnection()
{
    while (QWebSocket *socket = _webSockets.nextPendingConnection()) {
        socket->setParent(this);
        _adoptConnection(socket);
        emit newConnection(socket);
    }
}

void VrWebSocketServer::_adoptConnection(QWebSocket *webSocket)
{
    // Qt's WebSocket does not own the connection it was upgraded from; made its child, the connection lives
    // exactly as long as the WebSocket (and is never deleted under it).
    for (qsizetype index = 0; index < _upgrading.size(); ++index) {
        QTcpSocket *socket = _upgrading.at(index);
        // The WebSocket does not expose its TCP connection, so the two are matched by peer address
        // and port.
        if (socket && socket->peerPort() == webSocket->peerPort() &&
            socket->peerAddress() == webSocket->peerAddress()) {
            disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->setParent(webSocket);
            _upgrading.removeAt(index);
            break;
        }
    }
    // Clears entries whose sockets are already deleted, as after a failed handshake.
    _upgrading.removeAll(QPointer<QTcpSocket>());
}

} // namespace kestrix
