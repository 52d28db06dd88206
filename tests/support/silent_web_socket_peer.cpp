/*
 * Speaks just enough WebSocket over plain TCP to get a client connected. Request bytes gather
 * until the headers end, the reply carries the computed accept key, and whatever arrives
 * afterwards is stored unparsed. closeCodeReceived reads that store from its start on each call,
 * so its answer can change as more bytes come in. The buffers and the upgraded flag belong to the
 * peer, not to a socket, so one instance serves one client.
 */
#include "support/silent_web_socket_peer.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace kestrix::testing {

SilentWebSocketPeer::SilentWebSocketPeer(QObject *parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        // Drains the queue, since several connections may be waiting when the signal is handled.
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
        _received += bytes;
        return;
    }
    _request += bytes;
    // TCP may split the request anywhere, so nothing is answered before the blank line that ends
    // the headers.
    if (!_request.contains("\r\n\r\n")) {
        return;
    }
    static const QRegularExpression keyPattern(QStringLiteral("Sec-WebSocket-Key:\\s*(\\S+)"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QString key = keyPattern.match(QString::fromLatin1(_request)).captured(1);
    // The client checks this value and drops the connection if it differs: Base64 of the SHA-1
    // over its key followed by the protocol's fixed GUID.
    const QByteArray accept =
        QCryptographicHash::hash((key + QStringLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11")).toLatin1(),
                                 QCryptographicHash::Sha1)
            .toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  accept + "\r\n\r\n");
    _upgraded = true;
    _client = socket;
    emit upgraded();
}

void SilentWebSocketPeer::sendRaw(const QByteArray &bytes)
{
    if (_client) {
        _client->write(bytes);
    }
}

std::optional<quint16> SilentWebSocketPeer::closeCodeReceived() const
{
    // Client frames are masked: two header bytes, the extended length if any, the mask, then the payload.
    qsizetype at = 0;
    while (at + 2 <= _received.size()) {
        const quint8 opCode = quint8(_received.at(at)) & 0x0F;
        quint64 length = quint8(_received.at(at + 1)) & 0x7F;
        qsizetype header = 2;
        // 126 and 127 are markers, not lengths: the real length follows in 2 or 8 bytes, high byte
        // first. With 126 the header grows to 4 bytes.
        if (length == 126 || length == 127) {
            const int lengthBytes = length == 126 ? 2 : 8;
            if (at + 2 + lengthBytes > _received.size()) {
                return std::nullopt;
            }
            length = 0;
            for (int index = 0; index < lengthBytes; ++index) {
                length = (length << 8) | quint8(_received.at(at + 2 + index));
            }
            header += lengthBytes;
        }
        // The 4 mask bytes sit between header and payload, so a short frame at offset 0 has its
        // payload at 6.
        const qsizetype payloadAt = at + header + 4;
        if (payloadAt + qsizetype(length) > _received.size()) {
            return std::nullopt;
        }
        if (opCode == 0x8 && length >= 2) {
            const auto unmasked = [&](qsizetype index) {
                return quint8(_received.at(payloadAt + index)) ^ quint8(_received.at(at + header + index % 4));
            };
            // The code is the first two payload bytes, high byte first: 0x03 and 0xE8 give 1000.
            return quint16((unmasked(0) << 8) | unmasked(1));
        }
        at = payloadAt + qsizetype(length);
    }
    return std::nullopt;
}

} // namespace kestrix::testing
