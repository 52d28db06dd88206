/*
 * Brings the station side of the link up and takes it down again. start defers one step that finds
 * the local address and then binds the WebSocket server; a failed bind is retried on a timer, and
 * a successful one starts the UDP beacon, whose payload needs both the address and the bound port.
 * Nearly every step first asks _isActive, so a timer or callback that fires after the VR control
 * was given up does nothing. dispose ends it all and may be called more than once.
 */
#include "kestrix_gui_core/services/vr/vr_headset_link.h"

#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/services/vr/vr_local_address.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_state.h"
#include "kestrix_gui_core/services/vr/vr_websocket_server.h"
#include "kestrix_gui_core/utils/compact_json_writer.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"
#include "kestrix_gui_core/utils/vr_connection_hint.h"

#include <QTimer>
#include <QWebSocket>

namespace kestrix {

// The clock is taken from the _options member because the parameter has been moved from by then.
// This relies on _options being declared before _clock in the class.
VrHeadsetLink::VrHeadsetLink(ProviderContainer &container, VrTeleoperationState &control, VrLinkOptions options,
                             QObject *parent)
    : QObject(parent), _container(container), _control(control), _options(std::move(options)), _clock(*_options.clock),
      _log(container.read(appLogServiceProvider))
{
}

VrHeadsetLink::~VrHeadsetLink()
{
    dispose();
}

bool VrHeadsetLink::_isActive() const
{
    return !_disposed && _control.isActive();
}

void VrHeadsetLink::_showShortSnackBar(const QString &text)
{
    if (_isActive()) {
        emit notice(text);
    }
}

QString VrHeadsetLink::connectionHint() const
{
    const quint16 bound = serverPort();
    // Until the server is bound, the hint falls back to the configured port. Once bound, the real
    // port counts, which differs when port 0 was configured and the system picked one.
    return VrConnectionHint::build(_fetchingIp, _localIp, bound != 0 ? bound : _options.serverPort);
}

quint16 VrHeadsetLink::serverPort() const
{
    return _server ? _server->serverPort() : 0;
}

void VrHeadsetLink::start()
{
    // After the current event, so that the page is drawn with "正在获取本机地址..." first.
    QTimer::singleShot(0, this, [this] {
        _getLocalIPv4();
        // The server is started even when no address was found; only the beacon depends on having
        // one.
        if (_isActive()) {
            _startWebSocketServer();
        }
    });
}

void VrHeadsetLink::_getLocalIPv4()
{
    try {
        _localIp = VrLocalAddress::choose(_options.network->interfaces());
    } catch (const std::exception &) {
        // An unlistable network is a network without a usable address: the hint says so.
        _localIp.reset();
    }
    // Cleared on success and failure alike, so the hint leaves its waiting text in both cases.
    _fetchingIp = false;
    if (_isActive()) {
        emit changed();
    }
}

void VrHeadsetLink::_startWebSocketServer()
{
    // A running server or a used-up attempt count makes this a no-op, so a repeated call cannot
    // bind twice.
    if (!_isActive() || _server || _bindAttempts >= _options.timings.bindAttempts) {
        return;
    }
    auto *server = new VrWebSocketServer(_options.timings.requestHeadTimeout, this);
    if (!server->listen(_options.listenAddress, _options.serverPort)) {
        // The error text has to be read before the server object is deleted.
        const QString error = server->errorString();
        delete server;
        _onBindFailed(error);
        return;
    }
    // Set before the beacon starts, because serverPort reads it and the beacon announces that
    // port.
    _server = server;
    connect(server, &VrWebSocketServer::newConnection, this, &VrHeadsetLink::_onNewSocket);
    _container.set(vrServerRunningProvider, true);
    _showShortSnackBar(QStringLiteral("WebSocket 服务器启动成功 (端口 ") + QString::number(server->serverPort()) +
                       QLatin1Char(')'));
    emit changed();
    _startUdpDiscoveryBroadcast();
}

void VrHeadsetLink::_onBindFailed(const QString &error)
{
    if (!_isActive()) {
        return;
    }
    _log->error(VrTeleoperationState::kLogCategory, QStringLiteral("VR 服务启动失败"),
                AppLogError(QStringLiteral("SocketException"), error));
    // Only failures are counted. With the default 5 attempts and 2 seconds between them, the fifth
    // failure ends the retries and is the one the page is told about; the earlier ones are only
    // logged.
    ++_bindAttempts;
    if (_bindAttempts >= _options.timings.bindAttempts) {
        _showShortSnackBar(QStringLiteral("WebSocket 服务器启动失败，已重试 ") +
                           QString::number(_options.timings.bindAttempts) + QStringLiteral(" 次"));
        return;
    }
    _bindRetryTimer = _clock.startPeriodic(_options.timings.bindRetryDelay, [this] {
        // The timer is periodic but serves for one retry; a further failure starts a new one.
        _bindRetryTimer.reset();
        _startWebSocketServer();
    });
}

void VrHeadsetLink::_stopBeacon()
{
    _beaconTimer.reset();
    if (_discoverySocket) {
        _discoverySocket->close();
        _discoverySocket.reset();
    }
}

void VrHeadsetLink::_startUdpDiscoveryBroadcast()
{
    _stopBeacon();
    if (!_isActive()) {
        return;
    }
    try {
        _discoverySocket = _options.network->bindDiscoverySocket();
    } catch (const std::exception &error) {
        _showShortSnackBar(QStringLiteral("UDP 自动发现广播失败: ") + displayErrorText(error));
        return;
    }
    OrderedVariantMap beacon;
    beacon.insert(QStringLiteral("type"), QStringLiteral("kestrix-vr-discovery"));
    beacon.insert(QStringLiteral("ip"), _localIp.value_or(QString()));
    beacon.insert(QStringLiteral("port"), static_cast<int>(serverPort()));
    // Built once and reused for each beacon, as neither the address nor the port changes while the
    // server is bound.
    const QByteArray payload = writeCompactJson(QVariant::fromValue(beacon));
    _sendBeacon(payload);
    _beaconTimer = _clock.startPeriodic(_options.timings.beaconPeriod, [this, payload] { _sendBeacon(payload); });
}

void VrHeadsetLink::_sendBeacon(const QByteArray &payload)
{
    if (!_isActive() || !_discoverySocket || !_localIp) {
        return;
    }
    // A refused datagram is tried again with the next beacon.
    _discoverySocket->send(payload, QHostAddress::Broadcast, _options.discoveryPort);
    // The second datagram goes to the address with its last part replaced by 255: a last part of
    // 20 becomes 255 and the first three stay.
    const QStringList parts = _localIp->split(QLatin1Char('.'));
    if (parts.size() == 4) {
        const QHostAddress subnet(parts[0] + QLatin1Char('.') + parts[1] + QLatin1Char('.') + parts[2] +
                                  QStringLiteral(".255"));
        _discoverySocket->send(payload, subnet, _options.discoveryPort);
    }
}

void VrHeadsetLink::dispose()
{
    if (_disposed) {
        return;
    }
    // Set first, so that _isActive is false for anything the teardown below triggers.
    _disposed = true;
    // An admission still waiting for the arms to stop compares its generation afterwards and
    // closes its socket instead of making it current.
    ++_connectionGeneration;
    _bindRetryTimer.reset();
    _jointTimer.reset();
    _heartbeatTimer.reset();
    _stopBeacon();
    _pendingTimer.reset();
    if (QWebSocket *pending = _pending) {
        // The member is cleared and the signals are detached before closing, so the socket's
        // disconnected signal no longer reaches the link.
        _pending = nullptr;
        _detachWebSocket(pending);
        _closeSocket(pending);
    }
    if (QWebSocket *socket = _socket) {
        _socket = nullptr;
        _detachWebSocket(socket);
        _closeSocket(socket);
    }
    if (_server) {
        _server->disconnect(this);
        _server->close();
        _server->deleteLater();
        _server = nullptr;
    }
}

} // namespace kestrix
