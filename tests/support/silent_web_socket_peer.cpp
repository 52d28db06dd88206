#include "support/silent_web_socket_peer.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace kestrix::testing {

SilentWebSocketPeer::SilentWebSocketPeer(QObject *parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadyRead(socket); });
        }
    });
}

bool SilentWebSocketPeer::listen(const QHostAddress &address, quint16 port)
{
    return _server.listen(address, port);
}

void SilentWebSocketPeer::_onReadyRead(QTcpSocket *socket)
{
    const QByteArray bytes = socket->readAll();
    if (_upgraded) {
        _ignoredBytes += bytes.size();
        return;
    }
    _request += bytes;
    if (!_request.contains("\r\n\r\n")) {
        return;
    }
    static const QRegularExpression keyPattern(QStringLiteral("Sec-WebSocket-Key:\\s*(\\S+)"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QString key = keyPattern.match(QString::fromLatin1(_request)).captured(1);
    const QByteArray accept =
        QCryptographicHash::hash((key + QStringLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11")).toLatin1(),
                                 QCryptographicHash::Sha1)
            .toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  accept + "\r\n\r\n");
    _upgraded = true;
    emit upgraded();
}

} // namespace kestrix::testing
