/*
 * Copies what Qt reports about the host's interfaces into plain structs, and creates the socket
 * used for discovery.
 */
#include "kestrix_gui_core/services/vr/vr_network.h"

#include "kestrix_gui_core/services/vr/vr_udp_discovery_socket.h"

#include <QNetworkInterface>

namespace kestrix {

QList<VrNetworkInterface> VrNetwork::interfaces() const
{
    QList<VrNetworkInterface> result;
    for (const QNetworkInterface &entry : QNetworkInterface::allInterfaces()) {
        VrNetworkInterface interface {
            entry.humanReadableName(), {}
        };
        // An address counts as loopback if either its interface carries the flag or the address
        // itself is one, so other addresses on a loopback interface are marked too.
        const bool loopbackInterface = entry.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry &address : entry.addressEntries()) {
            const QHostAddress ip = address.ip();
            interface.addresses.append({ip.toString(), ip.protocol(), loopbackInterface || ip.isLoopback()});
        }
        result.append(std::move(interface));
    }
    return result;
}

std::unique_ptr<VrDiscoverySocket> VrNetwork::bindDiscoverySocket() const
{
    return std::make_unique<VrUdpDiscoverySocket>();
}

} // namespace kestrix
