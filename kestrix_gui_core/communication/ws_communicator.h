#pragma once

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/utils/clock.h"

#include <QPointer>
#include <QUrl>
#include <QWebSocket>

#include <deque>
#include <exception>
#include <memory>
#include <optional>

namespace kestrix {

// The link address of a controller WebSocket: scheme "ws", the trimmed host, the port, no path.
// Fails with a format error for an empty host or a port outside 1..65535.
QUrl buildRobotWebSocketUri(const QString &ip, const QString &port);

// The trimmed arm serial; fails with a format error when it is empty, longer than 256 characters or
// holds a control character.
QString requireRobotSerial(const QString &serial);

// Waits and periods of a controller link; tests shorten them.
struct WsCommunicatorTimings {
    std::chrono::milliseconds initializeTimeout{RobotCommunicator::kDefaultInitializeTimeout};
    std::chrono::milliseconds heartbeatInterval{8000};
    std::chrono::milliseconds closeWait{1000};
    // Time source of the heartbeat: the ping period, the pings' timestamps and the round trips.
    Clock *clock = &Clock::system();
};

// The WebSocket implementation of RobotCommunicator (a QWebSocket driven by coroutines). Created by
// `createCommunicator` / `createDiscoveryCommunicator`, or directly by tests; owned by its creator.
// Frames are counted in UTF-8 bytes against the link limit in both directions; each inbound frame is
// handed on through `deliverFrame`: decoded once, recorded once for the transport diagnostics and given
// to every reader.
class WsCommunicator final : public RobotCommunicator {
    Q_OBJECT
public:
    using Timings = WsCommunicatorTimings;

    // Frames kept for a link nobody reads yet; the oldest go first beyond this.
    static constexpr qsizetype kHeldFrameLimit = 4096;

    // An arm link: validates the serial and starts connecting at once (nothing is sent until open).
    WsCommunicator(const QString &ip, const QString &port, const QString &serial, bool autoSendSerial,
                   Timings timings = {}, QObject *parent = nullptr);
    // A discovery-only link without a serial: it may carry nothing but "list_arms" requests.
    static std::unique_ptr<WsCommunicator> discoveryLink(const QString &ip, const QString &port, Timings timings = {});
    ~WsCommunicator() override;

    const QString &serial() const { return _serial; }
    bool autoSendSerial() const { return _autoSendSerial; }
    bool isDiscoveryOnly() const { return _discoveryOnly; }
    const QUrl &uri() const { return _uri; }
    bool isReady() const { return _ready; }
    bool isDisposed() const { return _disposed; }
    // Inbound events kept until the first reader subscribes.
    qsizetype heldEventCount() const { return static_cast<qsizetype>(_held.size()); }

    QCoro::Task<void> sendRawText(const QString &text) override;
    using RobotCommunicator::initialize;
    QCoro::Task<void> initialize(std::chrono::milliseconds timeout) override;
    void startHeartbeat(std::function<void(const RobotLatency &)> latencySink) override;
    void stopHeartbeat() override;
    QCoro::Task<void> dispose() override;
    bool hasRawStreamEnded() const override { return _rawStreamEnded; }

signals:
    // The upgrade finished, one way or the other.
    void readinessSettled();

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    struct DiscoveryOnly {};
    // One event of the inbound stream, kept in order while no reader is attached yet.
    struct InboundEvent {
        enum class Kind { frame, failure, end };
        Kind kind;
        QString text;
    };

    WsCommunicator(DiscoveryOnly, const QString &ip, const QString &port, Timings timings);
    void _open();
    QCoro::Task<void> _waitForWebSocketReady(std::chrono::milliseconds timeout);
    void _onConnected();
    void _onSocketError(QAbstractSocket::SocketError error);
    void _onDisconnected();
    void _acceptInbound(std::optional<QString> frame);
    void _push(InboundEvent event);
    void _flushHeld();
    void _deliver(const InboundEvent &event);
    void _endStream(const QString &failure);
    void _sendPing();
    void _forgetExpiredPings();
    void _onHeartbeatState(const QJsonObject &state);

    QString _serial;
    bool _autoSendSerial = false;
    bool _discoveryOnly = false;
    QUrl _uri;
    Timings _timings;
    std::unique_ptr<QWebSocket> _channel;
    bool _disposed = false;
    bool _ready = false;
    std::exception_ptr _readyFailure;
    QString _streamError;
    bool _attached = false;
    bool _streamEndQueued = false;
    bool _rawStreamEnded = false;
    std::deque<InboundEvent> _held;
    // A ping still waiting for its pong: the timestamp it carried and when it left, on the monotonic clock.
    struct SentPing {
        qint64 timestamp;
        qint64 sentMicros;
    };
    std::unique_ptr<ClockTimer> _heartbeat;
    std::deque<SentPing> _unansweredPings;
    QMetaObject::Connection _pongConnection;
    std::function<void(const RobotLatency &)> _latencySink;
};

} // namespace kestrix
