#include "kestrix_gui_core/communication/ws_communicator.h"

#include "kestrix_gui_core/communication/link_json.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/communication/robot_transport_diagnostics.h"
#include "kestrix_gui_core/communication/robot_transport_frame.h"

#include <QDateTime>
#include <QMetaMethod>
#include <QNetworkProxy>

#include <QCoroSignal>

#include <algorithm>
#include <cstdio>

namespace kestrix {

namespace {

constexpr qsizetype kSerialMaxLength = 256;
// How many heartbeat periods a ping may wait for its pong.
constexpr qint64 kPingAnswerPeriods = 4;
const QString kDisposedText = QStringLiteral("WebSocket communicator is already disposed");

bool hasControlCharacter(const QString &text)
{
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (unit <= 0x1F || unit == 0x7F) {
            return true;
        }
    }
    return false;
}

bool isDiscoveryRequest(const QString &text)
{
    const std::optional<QJsonObject> request = parseJsonObjectText(text);
    return request && request->value(QStringLiteral("type")).toString() == u"list_arms";
}

bool isStreamSignal(const QMetaMethod &signal)
{
    static const QMetaMethod raw = QMetaMethod::fromSignal(&RobotCommunicator::rawMessageReceived);
    static const QMetaMethod message = QMetaMethod::fromSignal(&RobotCommunicator::messageReceived);
    static const QMetaMethod state = QMetaMethod::fromSignal(&RobotCommunicator::stateReceived);
    static const QMetaMethod failed = QMetaMethod::fromSignal(&RobotCommunicator::rawStreamFailed);
    static const QMetaMethod ended = QMetaMethod::fromSignal(&RobotCommunicator::rawStreamEnded);
    return signal == raw || signal == message || signal == state || signal == failed || signal == ended;
}

} // namespace

QUrl buildRobotWebSocketUri(const QString &ip, const QString &port)
{
    const QString host = ip.trimmed();
    if (host.isEmpty()) {
        throw FormatException(QStringLiteral("Robot IP address must not be empty"));
    }
    const QString portText = port.trimmed();
    bool isNumber = false;
    const int portNumber = portText.toInt(&isNumber, 10);
    if (!isNumber || portNumber < 1 || portNumber > 65535) {
        throw FormatException(QStringLiteral("Invalid robot WebSocket port: ") + port);
    }
    QUrl uri;
    uri.setScheme(QStringLiteral("ws"));
    uri.setHost(host);
    uri.setPort(portNumber);
    return uri;
}

QString requireRobotSerial(const QString &serial)
{
    const QString trimmed = serial.trimmed();
    if (trimmed.isEmpty()) {
        throw FormatException(QStringLiteral("Robot serial must not be empty"));
    }
    if (trimmed.size() > kSerialMaxLength || hasControlCharacter(trimmed)) {
        throw FormatException(QStringLiteral("Robot serial contains invalid characters"));
    }
    return trimmed;
}

WsCommunicator::WsCommunicator(const QString &ip, const QString &port, const QString &serial, bool autoSendSerial,
                               Timings timings, QObject *parent)
    : RobotCommunicator(parent), _serial(requireRobotSerial(serial)), _autoSendSerial(autoSendSerial),
      _uri(buildRobotWebSocketUri(ip, port)), _timings(timings)
{
    _open();
}

WsCommunicator::WsCommunicator(DiscoveryOnly, const QString &ip, const QString &port, Timings timings)
    : _discoveryOnly(true), _uri(buildRobotWebSocketUri(ip, port)), _timings(timings)
{
    _open();
}

std::unique_ptr<WsCommunicator> WsCommunicator::discoveryLink(const QString &ip, const QString &port, Timings timings)
{
    // The constructor is private so that only this factory makes discovery-only links.
    return std::unique_ptr<WsCommunicator>(new WsCommunicator(DiscoveryOnly{}, ip, port, timings));
}

WsCommunicator::~WsCommunicator()
{
    // The socket may still report its close while it is torn down; nothing of this object may run then.
    _heartbeat.reset();
    QObject::disconnect(_channel.get(), nullptr, this, nullptr);
    _channel->abort();
}

void WsCommunicator::_open()
{
    _channel = std::make_unique<QWebSocket>();
    // The controller is always reached directly: a system proxy must not see or reroute the link.
    _channel->setProxy(QNetworkProxy::NoProxy);
    // A frame within the link limit leaves as one WebSocket frame: split frames may cut a multi-byte
    // character in two, which some peers (Qt's own receiver among them) refuse by closing the link.
    _channel->setOutgoingFrameSize(kRobotLinkFrameLimitBytes);
    // A frame over the link limit is refused by the socket layer from its header, before its payload is
    // buffered or decoded: taking it in and decoding it on this thread only to drop it froze the window
    // for seconds. The socket layer refuses by closing the link (close code 1009), as it must for a peer
    // that breaks the frame limit. Messages split into frames are bounded the same way.
    _channel->setMaxAllowedIncomingFrameSize(quint64(kRobotLinkFrameLimitBytes));
    _channel->setMaxAllowedIncomingMessageSize(quint64(kRobotLinkFrameLimitBytes));
    connect(_channel.get(), &QWebSocket::connected, this, &WsCommunicator::_onConnected);
    connect(_channel.get(), &QWebSocket::disconnected, this, &WsCommunicator::_onDisconnected);
    connect(_channel.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &WsCommunicator::_onSocketError);
    connect(_channel.get(), &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { _acceptInbound(decodeRobotTransportFrame(text)); });
    connect(_channel.get(), &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &bytes) { _acceptInbound(decodeRobotTransportFrame(bytes)); });
    _channel->open(_uri);
}

void WsCommunicator::_onConnected()
{
    _ready = true;
    emit readinessSettled();
}

void WsCommunicator::_onSocketError(QAbstractSocket::SocketError error)
{
    if (!_ready) {
        _readyFailure = std::make_exception_ptr(RobotLinkSocketException(_channel->errorString(), error));
        _endStream(_channel->errorString());
        emit readinessSettled();
        return;
    }
    // A peer that simply goes away ends the stream; anything else is reported as a stream error first.
    if (error != QAbstractSocket::RemoteHostClosedError && _streamError.isEmpty()) {
        _streamError = _channel->errorString();
    }
}

void WsCommunicator::_onDisconnected()
{
    if (!_ready && !_readyFailure) {
        _readyFailure = std::make_exception_ptr(
            RobotLinkSocketException(QStringLiteral("WebSocket closed before it was open"), -1));
        emit readinessSettled();
    }
    _endStream(_streamError);
}

QCoro::Task<void> WsCommunicator::initialize(std::chrono::milliseconds timeout)
{
    if (_disposed) {
        throw RobotLinkStateException(kDisposedText);
    }
    QPointer<WsCommunicator> self(this);
    std::exception_ptr failure;
    try {
        co_await _waitForWebSocketReady(timeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self) {
            try {
                co_await dispose();
            } catch (...) {
                // The readiness failure is the one the caller needs to see.
            }
        }
        std::rethrow_exception(failure);
    }
    if (!self || _disposed) {
        throw RobotLinkStateException(kDisposedText);
    }
    if (_autoSendSerial) {
        const QByteArray line =
            QStringLiteral("【硬件通信层】连接就绪，自动发送 serial 验证: %1\n").arg(_serial).toUtf8();
        std::fputs(line.constData(), stdout);
        std::fflush(stdout);
        _channel->sendTextMessage(_serial);
    }
}

QCoro::Task<void> WsCommunicator::_waitForWebSocketReady(std::chrono::milliseconds timeout)
{
    if (!_ready && !_readyFailure) {
        QPointer<WsCommunicator> self(this);
        co_await qCoro(this, &WsCommunicator::readinessSettled, timeout);
        if (!self) {
            throw RobotLinkStateException(kDisposedText);
        }
    }
    if (_ready) {
        co_return;
    }
    if (_readyFailure) {
        std::rethrow_exception(_readyFailure);
    }
    throw RobotLinkTimeoutException(QStringLiteral("WebSocket connection timed out"), timeout);
}

QCoro::Task<void> WsCommunicator::sendRawText(const QString &text)
{
    if (_disposed) {
        throw RobotLinkStateException(kDisposedText);
    }
    if (_discoveryOnly && !isDiscoveryRequest(text)) {
        throw RobotLinkStateException(QStringLiteral("Discovery communicator only supports list_arms"));
    }
    // No UTF-16 unit takes more than three bytes in UTF-8: a text within a third of the limit is not counted.
    if (text.size() > kRobotLinkFrameLimitBytes / 3 && utf8Length(text) > kRobotLinkFrameLimitBytes) {
        throw RobotLinkArgumentException(QStringLiteral("text"), text.size(), QStringLiteral("message is too large"));
    }
    if (!_ready) {
        throw RobotLinkStateException(QStringLiteral("transport_not_ready"));
    }
    _channel->sendTextMessage(text);
    RobotTransportDiagnostics::record(RobotTransportDiagnostics::Direction::sent, _serial, text);
    co_return;
}

void WsCommunicator::startHeartbeat(std::function<void(const RobotLatency &)> latencySink)
{
    if (_disposed) {
        return;
    }
    stopHeartbeat();
    _latencySink = std::move(latencySink);
    if (_latencySink) {
        _latencySink(RobotLatency::measuring());
    }
    _heartbeat = _timings.clock->startPeriodic(_timings.heartbeatInterval, [this] { _sendPing(); });
    _pongConnection = connect(this, &RobotCommunicator::stateReceived, this, &WsCommunicator::_onHeartbeatState);
}

void WsCommunicator::stopHeartbeat()
{
    _heartbeat.reset();
    QObject::disconnect(_pongConnection);
    _pongConnection = {};
    _latencySink = nullptr;
    _unansweredPings.clear();
}

void WsCommunicator::_sendPing()
{
    // Written straight to the socket: a heartbeat is not traffic worth recording, and a failed write
    // simply leaves the last latency standing.
    const qint64 timestamp = _timings.clock->now().toMSecsSinceEpoch();
    _forgetExpiredPings();
    _unansweredPings.push_back({timestamp, _timings.clock->monotonicMicros()});
    _channel->sendTextMessage(QStringLiteral(R"({"type":"ping","timestamp":%1})").arg(timestamp));
}

// A ping unanswered for several heartbeat periods is given up: a pong for it would describe the link as
// it was long ago, and the list of pings waiting for an answer stays short.
void WsCommunicator::_forgetExpiredPings()
{
    const qint64 now = _timings.clock->monotonicMicros();
    const qint64 window = kPingAnswerPeriods * std::chrono::microseconds(_timings.heartbeatInterval).count();
    while (!_unansweredPings.empty() && now - _unansweredPings.front().sentMicros > window) {
        _unansweredPings.pop_front();
    }
}

// Only a pong that echoes one of this link's own pings is a round trip: any other timestamp (a stray
// pong, a replay, a value near the ends of the integer range) would show a latency nobody measured.
// The round trip is read on the monotonic clock, so a wall-clock step cannot make it negative.
void WsCommunicator::_onHeartbeatState(const QJsonObject &state)
{
    if (!state.value(QStringLiteral("_is_pong")).toBool() || !_latencySink) {
        return;
    }
    const std::optional<qint64> timestamp = jsonInteger(state.value(QStringLiteral("timestamp")));
    if (!timestamp) {
        return;
    }
    _forgetExpiredPings();
    const auto answered = std::find_if(_unansweredPings.begin(), _unansweredPings.end(),
                                       [&](const SentPing &ping) { return ping.timestamp == *timestamp; });
    if (answered == _unansweredPings.end()) {
        return;
    }
    const qint64 roundTripMicros = _timings.clock->monotonicMicros() - answered->sentMicros;
    // Earlier pings are not answered any more once a later one is: their pongs would only report the past.
    _unansweredPings.erase(_unansweredPings.begin(), std::next(answered));
    _latencySink(RobotLatency::fromMilliseconds(roundTripMicros / 1000));
}

QCoro::Task<void> WsCommunicator::dispose()
{
    if (_disposed) {
        co_return;
    }
    _disposed = true;
    stopHeartbeat();
    QPointer<WsCommunicator> self(this);
    if (_channel->state() == QAbstractSocket::ConnectedState) {
        _channel->close();
        if (_channel->state() != QAbstractSocket::UnconnectedState) {
            // A peer that never answers the close must not hold the owner up for long.
            co_await qCoro(_channel.get(), &QWebSocket::disconnected, _timings.closeWait);
        }
    }
    if (!self) {
        co_return;
    }
    _channel->abort();
    _endStream(QString());
}

void WsCommunicator::connectNotify(const QMetaMethod &signal)
{
    if (_attached || !isStreamSignal(signal)) {
        return;
    }
    _attached = true;
    if (!_held.empty()) {
        // Delivered from the event loop so that the new reader has finished connecting all its handlers.
        QMetaObject::invokeMethod(this, &WsCommunicator::_flushHeld, Qt::QueuedConnection);
    }
}

void WsCommunicator::_acceptInbound(std::optional<QString> frame)
{
    if (frame) {
        _push({InboundEvent::Kind::frame, *std::move(frame)});
    }
}

void WsCommunicator::_endStream(const QString &failure)
{
    if (_streamEndQueued) {
        return;
    }
    _streamEndQueued = true;
    if (!failure.isEmpty()) {
        _push({InboundEvent::Kind::failure, failure});
    }
    _push({InboundEvent::Kind::end, QString()});
}

void WsCommunicator::_push(InboundEvent event)
{
    if (_attached && _held.empty()) {
        _deliver(event);
        return;
    }
    const bool flushPending = _attached;
    _held.push_back(std::move(event));
    if (!flushPending && _held.size() > kHeldFrameLimit) {
        _held.pop_front();
    }
}

void WsCommunicator::_flushHeld()
{
    QPointer<WsCommunicator> self(this);
    while (self && !_held.empty()) {
        const InboundEvent event = std::move(_held.front());
        _held.pop_front();
        _deliver(event);
    }
}

void WsCommunicator::_deliver(const InboundEvent &event)
{
    switch (event.kind) {
    case InboundEvent::Kind::frame:
        deliverFrame(event.text, _uri);
        return;
    case InboundEvent::Kind::failure:
        emit rawStreamFailed(event.text);
        return;
    case InboundEvent::Kind::end:
        _rawStreamEnded = true;
        emit rawStreamEnded();
        return;
    }
}

} // namespace kestrix
