#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/services/vr/vr_headset_link.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_state.h"
#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QTimer>
#include <QWebSocket>

namespace kestrix {

namespace {

// How long a closed socket may take for the closing handshake before it is cut.
constexpr std::chrono::seconds kCloseGrace{5};
// Far above any message the size test lets through, so that the toolkit never buffers an unbounded message.
constexpr quint64 kToolkitMessageLimit = 4 * 1048576;

} // namespace

std::optional<QString> VrHeadsetLink::pendingAddress() const
{
    if (!_pending) {
        return std::nullopt;
    }
    return _pending->peerAddress().toString();
}

void VrHeadsetLink::_onNewSocket(QWebSocket *socket)
{
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(kToolkitMessageLimit);
    socket->setMaxAllowedIncomingFrameSize(kToolkitMessageLimit);
    if (!_isActive() || _pending) {
        // One headset waits for the operator at a time; a later one is refused and may try again.
        _closeSocket(socket);
        return;
    }
    const bool known =
        _acceptedAddress && _acceptedAddress->isEqual(socket->peerAddress(), QHostAddress::ConvertV4MappedToIPv4);
    if (known && !_socket) {
        startGuarded(_admit(socket));
        return;
    }
    _holdForOperator(socket);
}

void VrHeadsetLink::_holdForOperator(QWebSocket *socket)
{
    _pending = socket;
    // A waiting headset is kept to the size limit, but nothing it sends is acted on.
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &message) {
        if (!_fitsSizeLimit(message)) {
            _closeTooLarge(socket);
        }
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray &message) {
        if (message.size() > kMaxMessageSize) {
            _closeTooLarge(socket);
        }
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (_pending == socket) {
            _clearPending();
            _closeSocket(socket);
            emit changed();
        }
    });
    _pendingTimer = _clock.startPeriodic(_options.timings.pairingTimeout, [this] { rejectPending(); });
    emit changed();
}

void VrHeadsetLink::_clearPending()
{
    _pendingTimer.reset();
    if (_pending) {
        _detachWebSocket(_pending);
    }
    _pending = nullptr;
}

void VrHeadsetLink::acceptPending()
{
    QPointer<QWebSocket> socket = _pending;
    if (!socket || !_isActive()) {
        return;
    }
    _clearPending();
    _acceptedAddress = socket->peerAddress();
    emit changed();
    startGuarded(_admit(socket));
}

void VrHeadsetLink::rejectPending()
{
    QWebSocket *socket = _pending;
    if (!socket) {
        return;
    }
    _clearPending();
    _closeSocket(socket);
    emit changed();
}

QCoro::Task<> VrHeadsetLink::_admit(QPointer<QWebSocket> socket)
{
    const qint64 generation = ++_connectionGeneration;
    QPointer<VrHeadsetLink> self(this);
    try {
        if (QWebSocket *old = _socket) {
            // The headset driving the arms is replaced: VR goes off and the arms stop before the newcomer is told
            // it is connected.
            _socket = nullptr;
            _container.set(vrGlobalEnabledProvider, false);
            _detachWebSocket(old);
            _closeSocket(old);
            // Until the newcomer is current no headset is connected, also when its admission is dropped.
            _jointTimer.reset();
            _heartbeatTimer.reset();
            _container.set(vrClientConnectedProvider, false);
            emit changed();
            co_await _control.stopVrControl(true);
            if (!self) {
                co_return;
            }
        }
        if (!_isActive() || _connectionGeneration != generation || !socket ||
            socket->state() != QAbstractSocket::ConnectedState) {
            _closeSocket(socket);
            co_return;
        }
        _makeCurrent(socket);
    } catch (const std::exception &error) {
        if (!self) {
            co_return;
        }
        _log->error(VrTeleoperationState::kLogCategory, QStringLiteral("VR 连接建立失败"), AppLogError(error));
        if (socket && socket == _socket) {
            _cleanupWebSocket(socket);
        } else {
            _closeSocket(socket);
        }
    }
}

void VrHeadsetLink::_makeCurrent(QWebSocket *socket)
{
    _socket = socket;
    _lastHandSeq = -1;
    _lastDataMicros = _clock.monotonicMicros();
    _startHeartbeatCheck();
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &message) { _onTextMessage(socket, message); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray &message) { _onBinaryMessage(socket, message); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { _cleanupWebSocket(socket); });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket] { _cleanupWebSocket(socket); });
    _sendWelcome(socket);
    _container.set(vrClientConnectedProvider, true);
    _startJointSender();
    emit changed();
}

void VrHeadsetLink::_cleanupWebSocket(QWebSocket *socket)
{
    if (!_isActive() || (socket && socket != _socket) || !_socket) {
        return;
    }
    QWebSocket *old = _socket;
    _socket = nullptr;
    _detachWebSocket(old);
    _closeSocket(old);
    _jointTimer.reset();
    _heartbeatTimer.reset();
    _container.set(vrGlobalEnabledProvider, false);
    startGuarded(_control.stopVrControl(true));
    _container.set(vrClientConnectedProvider, false);
    emit changed();
}

void VrHeadsetLink::_detachWebSocket(QWebSocket *socket)
{
    // Its later messages, errors and its end reach nobody.
    socket->disconnect(this);
}

void VrHeadsetLink::_closeSocket(QWebSocket *socket)
{
    if (!socket) {
        return;
    }
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater, Qt::UniqueConnection);
    QTimer::singleShot(kCloseGrace, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->close();
}

void VrHeadsetLink::_closeTooLarge(QWebSocket *socket)
{
    socket->close(QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("message too large"));
}

} // namespace kestrix
