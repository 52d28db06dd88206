/*
 * Picks the host address for the headset in two passes over the same interface list: a strict one
 * by interface name and address prefix, then a loose one by address alone. Both keep the list's
 * order, so the first match wins.
 */
#include "kestrix_gui_core/services/vr/vr_local_address.h"

namespace kestrix {

namespace {

bool containsAny(const QString &name, std::initializer_list<const char *> parts)
{
    for (const char *part : parts) {
        if (name.contains(QString::fromUtf8(part))) {
            return true;
        }
    }
    return false;
}

} // namespace

bool VrLocalAddress::_isPreferredInterface(const QString &name)
{
    // Exclusions are tested first because a name can match both lists: "Clash WLAN" is rejected
    // here although it contains "WLAN".
    if (containsAny(name, {"Clash", "cfw", "蓝牙", "Bluetooth", "Loopback"})) {
        return false;
    }
    return containsAny(name, {"Wi-Fi", "WLAN", "wlan", "en0", "eth"});
}

bool VrLocalAddress::_isUsable(const VrNetworkAddress &address)
{
    return address.family == QAbstractSocket::IPv4Protocol && !address.loopback;
}

std::optional<QString> VrLocalAddress::choose(const QList<VrNetworkInterface> &interfaces)
{
    for (const VrNetworkInterface &interface : interfaces) {
        if (!_isPreferredInterface(interface.name)) {
            continue;
        }
        for (const VrNetworkAddress &address : interface.addresses) {
            if (_isUsable(address) && address.address.startsWith(QStringLiteral("192.168."))) {
                return address.address;
            }
        }
    }
    for (const VrNetworkInterface &interface : interfaces) {
        for (const VrNetworkAddress &address : interface.addresses) {
            if (_isUsable(address)) {
                return address.address;
            }
        }
    }
    return std::nullopt;
}

} // namespace kestrix
