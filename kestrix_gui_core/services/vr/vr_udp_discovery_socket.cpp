/*
 * Sends discovery datagrams over a UDP socket that is bound once, in the constructor.
 */
#include "kestrix_gui_core/services/vr/vr_udp_discovery_socket.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

VrUdpDiscoverySocket::VrUdpDiscoverySocket()
{
    if (!_socket.bind(QHostAddress::AnyIPv4, 0)) {
        throw KestrixException(_socket.errorString());
    }
}

bool VrUdpDiscoverySocket::send(const QByteArray &datagram, const QHostAddress &address, quint16 port)
{
    // writeDatagram returns -1 on failure, which equals no size, so errors also give false.
    return _socket.writeDatagram(datagram, address, port) == datagram.size();
}

void VrUdpDiscoverySocket::close()
{
    _socket.close();
}

} // namespace kestrix
