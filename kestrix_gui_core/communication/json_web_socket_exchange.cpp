/*
 * Sends one JSON request over a fresh WebSocket and returns the one JSON reply. Socket signals are
 * recorded as flags, a reply or a failure, and each recorded report emits settled, which wakes the
 * coroutine waiting in run. exchangeJsonOverWebSocket calls run and then close, whatever the
 * outcome, before it returns the reply or rethrows the failure. Connecting, replying and closing
 * each have their own time limit, so the longest wait is about the sum of the three.
 */
#include "kestrix_gui_core/communication/json_web_socket_exchange.h"

#include "kestrix_gui_core/communication/bounded_json_message.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"

#include <QNetworkProxy>
#include <QWebSocket>

#include <QCoroSignal>

#include <exception>
#include <memory>
#include <optional>

namespace kestrix {

namespace {

// The socket of one exchange and what it has reported so far; each report ends the step awaiting
// it. Lives in the exchanging coroutine's frame.
class OneShotExchange : public QObject {
    Q_OBJECT

public:
    OneShotExchange()
    {
        // The controller is reached directly, whatever proxy the application or system has set.
        _socket.setProxy(QNetworkProxy::NoProxy);
        _socket.setMaxAllowedIncomingMessageSize(kBoundedJsonSocketMessageCap);
        _socket.setMaxAllowedIncomingFrameSize(kBoundedJsonSocketMessageCap);
        connect(&_socket, &QWebSocket::connected, this, [this] {
            _connected = true;
            emit settled();
        });
        connect(&_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError error) {
                    const QString prefix =
                        _connected ? QStringLiteral("与控制器的连接出错：") : QStringLiteral("无法连接控制器：");
                    _fail(RobotLinkSocketException(prefix + _socket.errorString(), error));
                });
        connect(&_socket, &QWebSocket::disconnected, this, [this] {
            // A refused connection may report its end before its error.
            if (!_connected) {
                _fail(RobotLinkSocketException(QStringLiteral("无法连接控制器：") + _socket.errorString(),
                                               _socket.error()));
                return;
            }
            _fail(RobotLinkSocketException(QStringLiteral("控制器在回复前关闭了连接"), -1));
        });
        connect(&_socket, &QWebSocket::textMessageReceived, this,
                [this](const QString &text) { _receive([&text] { return decodeBoundedJsonObjectMessage(text); }); });
        connect(&_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &bytes) {
            _receive([&bytes] { return decodeBoundedJsonObjectMessage(bytes); });
        });
    }

    ~OneShotExchange() override
    {
        // The socket reports its end while it is torn down; nothing of this object may run then.
        QObject::disconnect(&_socket, nullptr, this, nullptr);
        _socket.abort();
    }

    QCoro::Task<QJsonObject> run(QUrl address, QString text, JsonWebSocketExchangeTimings timings)
    {
        _socket.open(address);
        // A report made during open has already emitted settled; waiting for it afterwards would
        // last until the time limit, so the recorded state is tested first.
        if (!_connected && !_failure) {
            co_await qCoro(this, &OneShotExchange::settled, timings.connect);
        }
        // A recorded failure goes before the time-out error, which is left for the case where
        // nothing was reported at all.
        _raiseFailure();
        if (!_connected) {
            throw RobotLinkTimeoutException(QStringLiteral("连接控制器超时"), timings.connect);
        }
        _socket.sendTextMessage(text);
        // The same test as before the first wait: a reply or failure that came in already will not
        // emit settled again.
        if (!_reply && !_failure) {
            co_await qCoro(this, &OneShotExchange::settled, timings.reply);
        }
        if (_reply) {
            co_return *_reply;
        }
        _raiseFailure();
        throw RobotLinkTimeoutException(QStringLiteral("等待控制器回复超时"), timings.reply);
    }

    // Errors of the close are not the exchange's outcome and are ignored.
    QCoro::Task<void> close(std::chrono::milliseconds limit)
    {
        // Set before the socket is closed, so that the disconnected signal caused by this close is
        // not recorded as a failure and late messages are dropped.
        _closing = true;
        if (_socket.state() == QAbstractSocket::ConnectedState) {
            _socket.close();
            if (_socket.state() != QAbstractSocket::UnconnectedState) {
                // Gives the closing handshake up to the limit; the abort below then ends whatever
                // is left, including a connection attempt that never completed.
                co_await qCoro(&_socket, &QWebSocket::disconnected, limit);
            }
        }
        _socket.abort();
    }

signals:
    void settled();

private:
    void _raiseFailure() const
    {
        if (_failure) {
            std::rethrow_exception(_failure);
        }
    }

    // The decoder runs inside the try block, so a format error becomes the outcome of the exchange
    // instead of escaping from a Qt slot. The first message counts as the answer even if it does
    // not decode, and later ones are ignored.
    template <typename Decode> void _receive(Decode decode)
    {
        if (_answered || _closing) {
            return;
        }
        _answered = true;
        try {
            _reply = decode();
        } catch (...) {
            _failure = std::current_exception();
        }
        emit settled();
    }

    template <typename Failure> void _fail(const Failure &failure)
    {
        // The first report decides; what follows a reply or our own close is the end of the link.
        if (_failure || _answered || _closing) {
            return;
        }
        // Failure is deduced as the concrete exception type, so rethrowing keeps that type for the
        // caller's handlers.
        _failure = std::make_exception_ptr(failure);
        emit settled();
    }

    QWebSocket _socket;
    bool _connected = false;
    // True once any message was taken, also when decoding failed and _reply stays empty.
    bool _answered = false;
    bool _closing = false;
    std::optional<QJsonObject> _reply;
    std::exception_ptr _failure;
};

} // namespace

QCoro::Task<QJsonObject> exchangeJsonOverWebSocket(QUrl address, OrderedJsonObject request,
                                                   JsonWebSocketExchangeTimings timings)
{
    // Held by this coroutine until it ends, so the socket outlives both tasks that use it.
    const auto exchange = std::make_unique<OneShotExchange>();
    const QString text = request.toJsonText();
    std::exception_ptr failure;
    QJsonObject reply;
    try {
        QCoro::Task<QJsonObject> running = exchange->run(address, text, timings);
        reply = co_await std::move(running);
    } catch (...) {
        // Kept rather than rethrown at once, because the socket must still be closed and a catch
        // handler cannot await.
        failure = std::current_exception();
    }
    QCoro::Task<void> closing = exchange->close(timings.close);
    co_await std::move(closing);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return reply;
}

JsonWebSocketSender webSocketJsonSender(JsonWebSocketExchangeTimings timings)
{
    // The timings are captured by value, so the sender can outlive this call and be used
    // repeatedly; each use opens its own socket.
    return [timings](QUrl address, OrderedJsonObject request) {
        return exchangeJsonOverWebSocket(std::move(address), std::move(request), timings);
    };
}

} // namespace kestrix

#include "json_web_socket_exchange.moc"
