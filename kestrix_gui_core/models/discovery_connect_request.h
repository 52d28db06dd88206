#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrix {

// One request of the connection page to connect an arm of a listed (or typed) controller, before the
// address probe has chosen one of its addresses.
struct DiscoveryConnectRequest {
    QStringList addresses;
    QString serial;
    QString controllerId;
    QString displayName;
    std::optional<QString> hostDisplayName;
    std::optional<QString> remoteDisplayName;
};

} // namespace kestrix
