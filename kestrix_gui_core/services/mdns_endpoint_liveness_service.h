#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace kestrix {

// Probes whether a controller's gateway port accepts TCP connections on any of its addresses. The
// socket of a successful probe is closed at once; nothing is sent. Stateless; used by the connection
// page's discovery for every listed controller.
class MdnsEndpointLivenessService {
public:
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{900};

    explicit MdnsEndpointLivenessService(std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout)
        : _connectTimeout(connectTimeout)
    {
    }

    std::chrono::milliseconds connectTimeout() const { return _connectTimeout; }

    // True when a connection to `port` succeeds on one of the addresses, tried in order, each once
    // (blanks trimmed, texts that are not IP addresses skipped). A port outside 1..65535 gives false
    // without any attempt.
    QCoro::Task<bool> anyReachable(QStringList addresses, int port) const;

    // The addresses a probe would try, in order.
    static QStringList probeAddresses(const QStringList &addresses);

private:
    std::chrono::milliseconds _connectTimeout;
};

} // namespace kestrix
