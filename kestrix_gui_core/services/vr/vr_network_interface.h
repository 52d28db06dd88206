#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QString>

namespace kestrix {

// One address of a host network interface.
struct VrNetworkAddress {
    QString address;
    QAbstractSocket::NetworkLayerProtocol family = QAbstractSocket::UnknownNetworkLayerProtocol;
    bool loopback = false;
};

// A host network interface as the platform lists it.
struct VrNetworkInterface {
    QString name;
    QList<VrNetworkAddress> addresses;
};

} // namespace kestrix
