#pragma once

#include "kestrix_gui_core/utils/controller_network_endpoint.h"

#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrix {

// Answers from a controller's multicast DNS TXT record: which controller it is, whether two records
// come from the same controller, and which advertised addresses to try in which order (the most
// direct wired path first). Pure functions shared by the connection page, the liveness probes and
// the connect flow so that they all agree; no state.
class ControllerEndpointPolicy {
public:
    using TxtRecord = QMap<QString, QString>;

    static std::optional<QString> controllerId(const TxtRecord &txt);
    static bool isSameController(const TxtRecord &a, const TxtRecord &b);
    // IPv4 addresses to try, in order, each once; IPv6 and unconnectable addresses never appear.
    static QStringList orderedIps(const TxtRecord &txt, const std::optional<QString> &fallback = std::nullopt);

    static bool isIpv4(const QString &text);
    static int endpointRank(const ControllerNetworkEndpoint &endpoint);

private:
    static const QRegularExpression &_controllerIdPattern();
    static QList<ControllerNetworkEndpoint> _advertisedEndpoints(const TxtRecord &txt);
};

// The address cleaned for connecting, or nothing for an address that can never reach a controller:
// empty, "localhost", "未知ip" (any case), not an IP address, loopback, "0.0.0.0" or "::".
std::optional<QString> normalizeConnectableIp(const QString &text);

// The origin of the arm's capture runtime service: "http://" + host + ":8894". Fails with a format
// error for an empty host.
QString buildHttpServiceOrigin(const QString &host);

} // namespace kestrix
