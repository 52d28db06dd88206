#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/vr/vr_link_options.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWebSocket>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kestrix {

class AppLogService;
class ClockTimer;
class VrDiscoverySocket;
class VrTeleoperationState;
class VrWebSocketServer;

// The VR page's side of the headset: it chooses the station's address, runs the WebSocket server (with its bind
// retries) and the UDP discovery beacon, holds every new headset until the operator accepts it (a reconnect from
// the address accepted last is taken again while no headset is current), checks and decodes the hand frames of
// the one current headset and hands them to the VR control, streams the joints of one arm back every 100 ms and
// tears a silent link down. Everything it does stops when the VR control is no longer active (another VR page
// owns the state, or the page closed). Event loop only; exists only while the VR page is open.
class VrHeadsetLink : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxMessageSize = 1048576;

    VrHeadsetLink(ProviderContainer &container, VrTeleoperationState &control, VrLinkOptions options,
                  QObject *parent = nullptr);
    ~VrHeadsetLink() override;

    // Looks up the address, then binds the server, which starts the beacon.
    void start();
    // Stops everything of the link: pending binds and upgrades, timers, the sockets and the server.
    void dispose();

    bool fetchingIp() const { return _fetchingIp; }
    std::optional<QString> localIp() const { return _localIp; }
    // Where the headset should connect, as the page shows it.
    QString connectionHint() const;
    // The port the server is bound to; 0 while it is not.
    quint16 serverPort() const;
    bool hasHeadset() const { return _socket != nullptr; }
    // The address of the headset that waits for the operator's decision, if one does.
    std::optional<QString> pendingAddress() const;
    // The operator's decision on the waiting headset.
    void acceptPending();
    void rejectPending();

signals:
    // What the page shows of the link changed (address, waiting headset).
    void changed();
    // A VR notice for the page.
    void notice(const QString &text);

private:
    // Address, server and beacon (vr_headset_link.cpp).
    bool _isActive() const;
    void _showShortSnackBar(const QString &text);
    void _getLocalIPv4();
    void _startWebSocketServer();
    void _onBindFailed(const QString &error);
    void _startUdpDiscoveryBroadcast();
    void _sendBeacon(const QByteArray &payload);
    void _stopBeacon();

    // Connections and the operator's pairing (vr_headset_link_connections.cpp).
    void _onNewSocket(QWebSocket *socket);
    void _holdForOperator(QWebSocket *socket);
    void _clearPending();
    QCoro::Task<> _admit(QPointer<QWebSocket> socket);
    void _makeCurrent(QWebSocket *socket);
    void _cleanupWebSocket(QWebSocket *socket = nullptr);
    void _detachWebSocket(QWebSocket *socket);
    void _closeSocket(QWebSocket *socket);
    void _closeTooLarge(QWebSocket *socket);

    // Frames, joint stream and heartbeat (vr_headset_link_frames.cpp).
    static bool _fitsSizeLimit(const QString &text);
    void _onTextMessage(QWebSocket *socket, const QString &message);
    void _onBinaryMessage(QWebSocket *socket, const QByteArray &message);
    void _handleHandFrame(const QVariantMap &frame);
    void _sendPong(QWebSocket *socket);
    void _sendWelcome(QWebSocket *socket);
    void _startJointSender();
    void _sendJointTick();
    void _startHeartbeatCheck();
    void _checkHeartbeat();

    ProviderContainer &_container;
    VrTeleoperationState &_control;
    VrLinkOptions _options;
    Clock &_clock;
    std::shared_ptr<AppLogService> _log;
    bool _disposed = false;

    std::optional<QString> _localIp;
    bool _fetchingIp = true;

    VrWebSocketServer *_server = nullptr;
    int _bindAttempts = 0;
    std::unique_ptr<ClockTimer> _bindRetryTimer;

    QPointer<QWebSocket> _socket;
    qint64 _connectionGeneration = 0;
    qint64 _lastHandSeq = -1;
    std::optional<qint64> _lastDataMicros;
    qint64 _jointTicks = 0;
    std::unique_ptr<ClockTimer> _jointTimer;
    std::unique_ptr<ClockTimer> _heartbeatTimer;

    QPointer<QWebSocket> _pending;
    std::unique_ptr<ClockTimer> _pendingTimer;
    std::optional<QHostAddress> _acceptedAddress;

    std::unique_ptr<VrDiscoverySocket> _discoverySocket;
    std::unique_ptr<ClockTimer> _beaconTimer;
};

} // namespace kestrix
