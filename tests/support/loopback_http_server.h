#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrix::test {

// A real HTTP/1.1 server on 127.0.0.1 for tests that talk to a web peer (camera, calibration, workstation and
// update servers, the size-limited HTTP routines). Each path is scripted with its reply and with how badly the
// peer behaves: a late or missing head, a Content-Length that lies, a trickled body, an early close. It records
// every request and what became of every connection, so tests can check that the client gave up and closed.
// Owned by the test; destroying it closes every connection.
class LoopbackHttpServer : public QObject {
    Q_OBJECT

public:
    // A head delay that never ends: the server reads the request and stays silent.
    static constexpr std::chrono::milliseconds kNever{-1};

    // How the end of the body is told to the client.
    enum class Framing {
        ContentLength,  // "Content-Length" (the declared length, or the body's size)
        Chunked,        // "Transfer-Encoding: chunked"; each written piece is one chunk
        CloseDelimited, // no length at all; the server closes the connection after the body
    };

    struct Reply {
        int status = 200;
        QByteArray reason{}; // empty: the usual phrase of the status
        QList<std::pair<QByteArray, QByteArray>> headers{};
        QByteArray body{};
        Framing framing = Framing::ContentLength;
        // Sent as Content-Length instead of the body's size. A connection whose reply lied is not reused.
        std::optional<qint64> declaredLength{};
        std::chrono::milliseconds headDelay{0};
        // The body is written in pieces of this size (0: in one piece), each chunkDelay after the previous
        // write (the head included).
        qsizetype chunkSize = 0;
        std::chrono::milliseconds chunkDelay{0};
        // The server closes the connection once it has written this many body bytes.
        std::optional<qint64> closeAfterBodyBytes{};
    };

    struct Request {
        int connectionId = 0;
        QByteArray method;
        QByteArray target;                    // path and query as sent
        QByteArray path;                      // without the query
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    // What became of one accepted connection.
    struct ConnectionRecord {
        int requests = 0;
        qint64 bodyBytesWritten = 0; // of the reply in progress or the last one
        bool replyComplete = false;  // the last reply was written whole
        bool closed = false;
        bool closedByPeer = false; // the client closed (or reset) it, not the server
    };

    using Handler = std::function<Reply(const Request &)>;

    explicit LoopbackHttpServer(QObject *parent = nullptr);
    // Plain HTTP on another address (a test address of the private network namespace) and port (0: any free one).
    LoopbackHttpServer(const QHostAddress &address, quint16 port, QObject *parent = nullptr);
    // Serves HTTPS: `tls` carries the server's certificate chain and private key.
    explicit LoopbackHttpServer(const QSslConfiguration &tls, QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    quint16 port() const { return _server->serverPort(); }
    bool isHttps() const { return _https; }
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    // Scripts a path (without query). Unscripted paths answer 404.
    void setReply(const QByteArray &path, Reply reply);
    void setHandler(const QByteArray &path, Handler handler);

    const QList<Request> &requests() const { return _requests; }
    QList<Request> requestsFor(const QByteArray &path) const;
    ConnectionRecord connection(int connectionId) const { return _connections.value(connectionId); }
    int connectionCount() const { return static_cast<int>(_connections.size()); }
    int openConnectionCount() const;

signals:
    void requestReceived(int connectionId, const QByteArray &path);
    void connectionClosed(int connectionId, bool byPeer);

private:
    class Connection;
    friend class Connection;

    void _acceptPending();
    Reply _replyFor(const Request &request) const;
    void _noteRequest(const Request &request);
    void _noteBodyBytes(int connectionId, qint64 written, bool complete);
    void _noteClosed(int connectionId, bool byPeer);

    void _listen(quint16 port = 0);

    std::unique_ptr<QTcpServer> _server;
    QHostAddress _address{QHostAddress::LocalHost};
    bool _https = false;
    QHash<QByteArray, Handler> _handlers;
    QList<Request> _requests;
    QMap<int, ConnectionRecord> _connections;
    QList<QPointer<Connection>> _live;
    int _nextConnectionId = 1;
};

} // namespace kestrix::test
