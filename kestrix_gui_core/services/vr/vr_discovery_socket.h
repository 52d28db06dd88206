#pragma once

#include <QByteArray>
#include <QHostAddress>

namespace kestrix {

// The UDP socket the discovery beacon is sent from, allowed to send to broadcast addresses. The application's
// sends datagrams; tests record them.
class VrDiscoverySocket {
public:
    virtual ~VrDiscoverySocket() = default;

    // Sends one datagram; false when the system refused it.
    virtual bool send(const QByteArray &datagram, const QHostAddress &address, quint16 port) = 0;
    virtual void close() = 0;
};

} // namespace kestrix
