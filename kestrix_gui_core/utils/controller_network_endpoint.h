#pragma once

#include <QString>

namespace kestrix {

// One address a controller advertises in its "network_endpoints" record: a cleaned IPv4 address,
// the interface kind as advertised ("ethernet", "wifi", anything else; "other" when absent) and the
// advertised preference (smaller first; 100 when absent or not an integer). A plain value.
struct ControllerNetworkEndpoint {
    QString ip;
    QString kind;
    qint64 priority = 100;

    bool operator==(const ControllerNetworkEndpoint &other) const = default;
};

} // namespace kestrix
