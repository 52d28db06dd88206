/*
 * Runs a small HTTP or HTTPS server inside the test's event loop and answers requests from
 * handlers registered by path. An accepted socket gets its own Connection, which buffers bytes
 * until a request is complete, has the server record it and look up the reply, then writes head
 * and body on timers before it turns to the next request. Connections report progress and closing
 * back to the server, whose records outlive them. Nothing moves unless the event loop runs.
 */
#include "support/loopback_http_server.h"

#include <QHostAddress>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

namespace kestrix::test {

namespace {

// Limits what is buffered while the end of the head has not been seen; a body after a complete
// head is not held to it.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    static const QHash<int, QByteArray> phrases{
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {409, "Conflict"},
        {413, "Content Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
    };
    // Codes outside the table get a placeholder phrase; a reply with its own reason does not come
    // here.
    return phrases.value(status, "Status");
}

// Matches without regard to case and anywhere in the value, so "Keep-Alive, Close" counts as a
// wish to close.
bool wantsClose(const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    for (const auto &[name, value] : headers) {
        if (name.toLower() == "connection" && value.toLower().contains("close")) {
            return true;
        }
    }
    return false;
}

// Decodes a chunked request body from `data`; nullopt while it is incomplete. `consumed` is set to the bytes
// the body took, trailers included.
std::optional<QByteArray> decodeChunked(const QByteArray &data, qsizetype &consumed)
{
    QByteArray body;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", at);
        if (lineEnd < 0) {
            return std::nullopt;
        }
        bool valid = false;
        // The size is hexadecimal and anything after a semicolon is dropped: "1a;x=y" gives 26.
        const qsizetype size = data.mid(at, lineEnd - at).split(';').first().trimmed().toLongLong(&valid, 16);
        if (!valid) {
            return std::nullopt;
        }
        at = lineEnd + 2;
        if (size == 0) {
            // Steps back over the line break of the zero-size line, as it may be the first half of
            // the closing blank line. For "0\r\n\r\n" the match is at 1 and 5 bytes are consumed;
            // with trailers the match is at their end.
            const qsizetype end = data.indexOf("\r\n\r\n", at - 2);
            if (end < 0) {
                return std::nullopt;
            }
            consumed = end + 4;
            return body;
        }
        // The extra 2 bytes are the line break after the chunk's data.
        if (data.size() < at + size + 2) {
            return std::nullopt;
        }
        body.append(data.mid(at, size));
        at += size + 2;
    }
}

} // namespace

// One accepted connection: reads requests one after another and writes each scripted reply with its delays.
// Owned by the server (as a child); deletes itself once closed.
class LoopbackHttpServer::Connection : public QObject {
public:
    Connection(LoopbackHttpServer &server, QTcpSocket *socket, int id)
        : QObject(&server), _server(server), _socket(socket), _id(id)
    {
        // The socket arrives as a child of the QTcpServer; taking it over ties its lifetime to
        // this object.
        _socket->setParent(this);
        connect(_socket, &QTcpSocket::readyRead, this, &Connection::_serveNext);
        connect(_socket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState) {
                _noteClosed();
            }
        });
        connect(_socket, &QTcpSocket::disconnected, this, &Connection::_noteClosed);
    }

    // The socket is destroyed after this body, as a child; cutting its signals first keeps its
    // closing from calling into a half-destroyed Connection.
    ~Connection() override { _socket->disconnect(this); }

private:
    void _serveNext()
    {
        // While a reply is under way, new bytes stay in the socket. _finishReply calls back here,
        // so requests sent ahead are answered one at a time and in order.
        if (_busy || _unusable || _closed) {
            return;
        }
        _buffer.append(_socket->readAll());
        std::optional<Request> request = _takeRequest();
        if (!request) {
            if (!_buffer.contains("\r\n\r\n") && _buffer.size() > kMaxHeadBytes) {
                _closeFromServer();
            }
            return;
        }
        _busy = true;
        _closeAfterReply = request->header("connection").toLower().contains("close");
        // Recorded before the handler is looked up, so a slot called directly by requestReceived
        // can still change the reply.
        _server._noteRequest(*request);
        _start(_server._replyFor(*request));
    }

    // Leaves the buffer untouched until head and body are both complete, so the head is parsed
    // afresh on later reads. On success it removes just this request and keeps the bytes of a
    // following one.
    std::optional<Request> _takeRequest()
    {
        const qsizetype headEnd = _buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return std::nullopt;
        }
        const QList<QByteArray> lines = _buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        Request request;
        request.connectionId = _id;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        // For "GET /a?x=1 HTTP/1.1" the target is /a?x=1 and the path, which selects the handler,
        // is /a.
        request.path = request.target.split('?').first();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
        }
        // The body is copied out only once it is complete: a large upload arrives in many reads, and copying
        // what has come so far at each of them made a 10 MiB upload take a minute.
        const qsizetype bodyStart = headEnd + 4;
        qsizetype consumed = 0;
        if (request.header("transfer-encoding").toLower().contains("chunked")) {
            std::optional<QByteArray> body = decodeChunked(_buffer.mid(bodyStart), consumed);
            if (!body) {
                return std::nullopt;
            }
            request.body = *body;
        } else {
            // Text that is not a number converts to 0, which makes the body empty.
            consumed = request.header("content-length").toLongLong();
            if (_buffer.size() - bodyStart < consumed) {
                return std::nullopt;
            }
            request.body = _buffer.mid(bodyStart, consumed);
        }
        _buffer.remove(0, bodyStart + consumed);
        return request;
    }

    void _start(Reply reply)
    {
        _reply = std::move(reply);
        _bodyWritten = 0;
        // Resets the record, which may still hold the figures of an earlier reply on this
        // connection.
        _server._noteBodyBytes(_id, 0, false);
        // No timer is started, so the connection stays busy and takes no further request.
        if (_reply.headDelay == kNever) {
            return;
        }
        QTimer::singleShot(_reply.headDelay, this, &Connection::_writeHead);
    }

    void _writeHead()
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(_reply.status) + ' ' +
                          (_reply.reason.isEmpty() ? reasonPhrase(_reply.status) : _reply.reason) + "\r\n";
        for (const auto &[name, value] : _reply.headers) {
            head += name + ": " + value + "\r\n";
        }
        switch (_reply.framing) {
        case Framing::ContentLength:
            // A declared length replaces the real one in the header alone; the body is still sent
            // as scripted, so the two can disagree.
            head +=
                "Content-Length: " + QByteArray::number(_reply.declaredLength.value_or(_reply.body.size())) + "\r\n";
            break;
        case Framing::Chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        case Framing::CloseDelimited:
            head += "Connection: close\r\n";
            break;
        }
        _socket->write(head + "\r\n");
        QTimer::singleShot(_reply.chunkDelay, this, &Connection::_writeNextPiece);
    }

    void _writeNextPiece()
    {
        if (_closed) {
            return;
        }
        // The cutoff can fall inside a piece: with a body of 10, pieces of 4 and a cutoff of 6,
        // the writes are 4 and 2 bytes, and then the connection closes.
        const qint64 stopAt =
            std::min<qint64>(_reply.body.size(), _reply.closeAfterBodyBytes.value_or(_reply.body.size()));
        const qint64 pieceSize = _reply.chunkSize > 0 ? _reply.chunkSize : _reply.body.size();
        const QByteArray piece = _reply.body.mid(_bodyWritten, std::min(pieceSize, stopAt - _bodyWritten));
        // An empty piece must not be written in chunked framing, where a chunk of size 0 would end
        // the body.
        if (!piece.isEmpty()) {
            _socket->write(_reply.framing == Framing::Chunked
                               ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n"
                               : piece);
            _bodyWritten += piece.size();
        }
        const bool bodyDone = _bodyWritten >= _reply.body.size();
        _server._noteBodyBytes(_id, _bodyWritten, false);
        // Closes without the final chunk or the missing bytes, so the client sees a body cut
        // short. A cutoff at or past the body's end goes through _finishReply instead, which
        // closes after a complete reply.
        if (_reply.closeAfterBodyBytes && _bodyWritten >= *_reply.closeAfterBodyBytes && !bodyDone) {
            _closeFromServer();
        } else if (bodyDone) {
            _finishReply();
        } else {
            QTimer::singleShot(_reply.chunkDelay, this, &Connection::_writeNextPiece);
        }
    }

    void _finishReply()
    {
        if (_reply.framing == Framing::Chunked) {
            _socket->write("0\r\n\r\n");
        }
        // Noted before closing, so the record is already complete when connectionClosed is
        // emitted.
        _server._noteBodyBytes(_id, _bodyWritten, true);
        const bool lied = _reply.framing == Framing::ContentLength && _reply.declaredLength &&
                          *_reply.declaredLength != _reply.body.size();
        if (_reply.closeAfterBodyBytes || _reply.framing == Framing::CloseDelimited || _closeAfterReply ||
            wantsClose(_reply.headers)) {
            _closeFromServer();
            return;
        }
        // After a lying length the byte stream no longer splits into messages; leave it to the client to close.
        _unusable = lied;
        _busy = false;
        // Requests that arrived during the reply may bring no further readyRead, so the buffer and
        // socket are looked at again. Going through the event loop keeps a run of queued requests
        // from nesting calls.
        QTimer::singleShot(0, this, &Connection::_serveNext);
    }

    void _closeFromServer()
    {
        // Set first because the socket may report its closing from within disconnectFromHost,
        // which sends pending bytes before it disconnects.
        _closingByServer = true;
        _socket->disconnectFromHost();
    }

    void _noteClosed()
    {
        // Both stateChanged and disconnected lead here, so the second call must do nothing.
        // Deletion is deferred because the socket, a child, may still be emitting the signal.
        if (_closed) {
            return;
        }
        _closed = true;
        _server._noteClosed(_id, !_closingByServer);
        deleteLater();
    }

    LoopbackHttpServer &_server;
    QTcpSocket *_socket;
    int _id;
    QByteArray _buffer;
    Reply _reply;
    qint64 _bodyWritten = 0;
    // True from taking a request until its reply is finished, and left true when the reply is
    // withheld or the server closes.
    bool _busy = false;
    bool _unusable = false;
    bool _closeAfterReply = false;
    bool _closingByServer = false;
    bool _closed = false;
};

LoopbackHttpServer::LoopbackHttpServer(QObject *parent) : QObject(parent), _server(std::make_unique<QTcpServer>())
{
    _listen();
}

LoopbackHttpServer::LoopbackHttpServer(const QHostAddress &address, quint16 port, QObject *parent)
    : QObject(parent), _server(std::make_unique<QTcpServer>()), _address(address)
{
    _listen(port);
}

LoopbackHttpServer::LoopbackHttpServer(const QSslConfiguration &tls, QObject *parent) : QObject(parent), _https(true)
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    // QSslServer is a QTcpServer, so accepting and serving work the same for both schemes.
    _server = std::move(server);
    _listen();
}

void LoopbackHttpServer::_listen(quint16 port)
{
    // A TLS connection becomes pending only after its handshake, which newConnection does not wait for.
    connect(_server.get(), &QTcpServer::newConnection, this, &LoopbackHttpServer::_acceptPending);
    // Both signals may announce the same connection; the later call then finds nothing pending.
    connect(_server.get(), &QTcpServer::pendingConnectionAvailable, this, &LoopbackHttpServer::_acceptPending);
    // Failing to listen ends the process, so a constructed server is listening. Port 0 lets the
    // system choose a free one.
    if (!_server->listen(_address, port)) {
        qFatal("LoopbackHttpServer: cannot listen on %s: %s", qPrintable(_address.toString()),
               qPrintable(_server->errorString()));
    }
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    _server->close();
    // Connections hold a reference to this server, so they are deleted while its members still
    // exist instead of later as QObject children. Pointers to connections already gone read as
    // null.
    const QList<QPointer<Connection>> live = std::exchange(_live, {});
    for (const QPointer<Connection> &connection : live) {
        if (connection) {
            connection->disconnect(this);
            delete connection.data();
        }
    }
}

QUrl LoopbackHttpServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("%1://%2:%3%4")
                    .arg(_https ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(_address.toString())
                    .arg(port())
                    .arg(pathAndQuery));
}

void LoopbackHttpServer::setReply(const QByteArray &path, Reply reply)
{
    // The handler keeps its own copy and answers repeated requests with it; an earlier handler for
    // the path is replaced. Keys carry no query, since requests are matched by the path before
    // "?".
    _handlers.insert(path, [reply = std::move(reply)](const Request &) { return reply; });
}

void LoopbackHttpServer::setHandler(const QByteArray &path, Handler handler)
{
    _handlers.insert(path, std::move(handler));
}

QList<LoopbackHttpServer::Request> LoopbackHttpServer::requestsFor(const QByteArray &path) const
{
    QList<Request> matching;
    for (const Request &request : _requests) {
        if (request.path == path) {
            matching.append(request);
        }
    }
    return matching;
}

int LoopbackHttpServer::openConnectionCount() const
{
    int open = 0;
    for (const ConnectionRecord &record : _connections) {
        open += record.closed ? 0 : 1;
    }
    return open;
}

void LoopbackHttpServer::_acceptPending()
{
    // One signal may stand for several waiting sockets, so the queue is drained.
    while (QTcpSocket *socket = _server->nextPendingConnection()) {
        const int id = _nextConnectionId++;
        _connections.insert(id, ConnectionRecord{});
        _live.append(new Connection(*this, socket, id));
    }
}

LoopbackHttpServer::Reply LoopbackHttpServer::_replyFor(const Request &request) const
{
    const auto handler = _handlers.constFind(request.path);
    // The request has been recorded by now, so requestsFor also finds those answered with this
    // 404.
    if (handler == _handlers.cend()) {
        return Reply{.status = 404, .body = "no route for " + request.path};
    }
    return (*handler)(request);
}

void LoopbackHttpServer::_noteRequest(const Request &request)
{
    _requests.append(request);
    _connections[request.connectionId].requests += 1;
    emit requestReceived(request.connectionId, request.path);
}

// `written` is the running total of body bytes, without chunk framing, and not an increment.
void LoopbackHttpServer::_noteBodyBytes(int connectionId, qint64 written, bool complete)
{
    ConnectionRecord &record = _connections[connectionId];
    record.bodyBytesWritten = written;
    record.replyComplete = complete;
}

void LoopbackHttpServer::_noteClosed(int connectionId, bool byPeer)
{
    ConnectionRecord &record = _connections[connectionId];
    record.closed = true;
    record.closedByPeer = byPeer;
    // Drops pointers to connections already deleted. The one closing now is still alive, so its
    // entry stays until a later close.
    _live.removeAll(nullptr);
    emit connectionClosed(connectionId, byPeer);
}

} // namespace kestrix::test
