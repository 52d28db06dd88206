#pragma once

#include "kestrix_gui_core/services/vr/vr_network_interface.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

// Which of the host's addresses the headset is told to connect to.
class VrLocalAddress {
public:
    // A 192.168. address on a Wi-Fi or Ethernet interface (proxies, Bluetooth and loopback skipped) first, else
    // the first IPv4 address that is not loopback; none when there is neither.
    static std::optional<QString> choose(const QList<VrNetworkInterface> &interfaces);

private:
    static bool _isPreferredInterface(const QString &name);
    static bool _isUsable(const VrNetworkAddress &address);
};

} // namespace kestrix
