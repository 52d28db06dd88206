#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <optional>

namespace kestrix::testing {

// A WebSocket peer that completes the opening handshake and then ignores everything, the close frame
// included, so a client's bounded close can be tested. It can also write raw bytes (a frame header
// without its payload) to see what a client does before a frame is complete. Owned by the test.
class SilentWebSocketPeer : public QObject {
    Q_OBJECT
public:
    explicit SilentWebSocketPeer(QObject *parent = nullptr);

    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    quint16 port() const { return _server.serverPort(); }
    bool hasUpgraded() const { return _upgraded; }
    // Bytes received after the handshake (frames the peer never answers).
    qsizetype ignoredBytes() const { return _ignoredBytes; }
    // Writes bytes as they are to the upgraded client.
    void sendRaw(const QByteArray &bytes);
    // The status code of the first close frame the client sent, if one has arrived.
    std::optional<quint16> closeCodeReceived() const;

signals:
    void upgraded();

private:
    void _onReadyRead(QTcpSocket *socket);

    QTcpServer _server;
    QPointer<QTcpSocket> _client;
    QByteArray _request;
    QByteArray _received;
    bool _upgraded = false;
    qsizetype _ignoredBytes = 0;
};

} // namespace kestrix::testing
