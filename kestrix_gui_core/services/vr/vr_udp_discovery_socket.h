#pragma once

#include "kestrix_gui_core/services/vr/vr_discovery_socket.h"

#include <QUdpSocket>

namespace kestrix {

// A UDP socket bound to any IPv4 address on a port the system chooses. Qt's UDP sockets may send to broadcast
// addresses from their creation (it sets SO_BROADCAST on them).
class VrUdpDiscoverySocket final : public VrDiscoverySocket {
public:
    // Throws KestrixException with the system's reason when the bind fails.
    VrUdpDiscoverySocket();

    bool send(const QByteArray &datagram, const QHostAddress &address, quint16 port) override;
    void close() override;

private:
    QUdpSocket _socket;
};

} // namespace kestrix
