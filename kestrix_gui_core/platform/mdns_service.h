#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>

#include <optional>

namespace kestrix {

// One DNS-SD service instance as a multicast DNS browser reports it: found services carry only their
// name and type; resolved ones also their port, host address and TXT attributes. Immutable value
// passed from the mDNS plug-in to the connection page.
struct MdnsService {
    QString name;
    QString type;
    int port = 0;
    // The resolved host address; none until the service has been resolved.
    std::optional<QString> host;
    QMap<QString, QString> txt;

    bool operator==(const MdnsService &other) const = default;
};

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::MdnsService)
