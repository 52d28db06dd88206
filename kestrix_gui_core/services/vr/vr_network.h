#pragma once

#include "kestrix_gui_core/services/vr/vr_discovery_socket.h"
#include "kestrix_gui_core/services/vr/vr_network_interface.h"

#include <QList>

#include <memory>

namespace kestrix {

// The VR link's only way onto the host network: the interfaces to choose the station's address from and the
// beacon's socket. Holds nothing; tests replace it to choose the interfaces and record the beacon.
class VrNetwork {
public:
    virtual ~VrNetwork() = default;

    // The host's interfaces in the platform's order; a replacement may throw when it cannot list them.
    virtual QList<VrNetworkInterface> interfaces() const;
    // A UDP socket bound to any IPv4 address on a system-chosen port. Throws KestrixException on failure.
    virtual std::unique_ptr<VrDiscoverySocket> bindDiscoverySocket() const;
};

} // namespace kestrix
