#include "kestrix_gui_core/services/mdns_endpoint_liveness_service.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <QCoroSignal>

namespace kestrix {

namespace {

constexpr int kMaxPort = 65535;

// Ends a connect attempt at the first of success and refusal, so only silence waits for the limit.
// Lives in the probing coroutine's frame.
class ConnectAttempt : public QObject {
    Q_OBJECT

public:
    explicit ConnectAttempt(QTcpSocket &socket)
    {
        connect(&socket, &QTcpSocket::connected, this, [this] { emit settled(true); });
        connect(&socket, &QTcpSocket::errorOccurred, this, [this] { emit settled(false); });
    }

signals:
    void settled(bool connected);
};

} // namespace

QStringList MdnsEndpointLivenessService::probeAddresses(const QStringList &addresses)
{
    QStringList result;
    for (const QString &address : addresses) {
        const QString trimmed = address.trimmed();
        if (!trimmed.isEmpty() && !QHostAddress(trimmed).isNull() && !result.contains(trimmed)) {
            result.append(trimmed);
        }
    }
    return result;
}

QCoro::Task<bool> MdnsEndpointLivenessService::anyReachable(QStringList addresses, int port) const
{
    if (port < 1 || port > kMaxPort) {
        co_return false;
    }
    const std::chrono::milliseconds timeout = _connectTimeout;
    for (const QString &address : probeAddresses(addresses)) {
        QTcpSocket socket;
        // The probe asks whether this computer reaches the controller itself, never through a proxy.
        socket.setProxy(QNetworkProxy::NoProxy);
        ConnectAttempt attempt(socket);
        socket.connectToHost(QHostAddress(address), quint16(port));
        const std::optional<bool> connected = co_await qCoro(&attempt, &ConnectAttempt::settled, timeout);
        socket.abort();
        if (connected.value_or(false)) {
            co_return true;
        }
    }
    co_return false;
}

} // namespace kestrix

#include "mdns_endpoint_liveness_service.moc"
