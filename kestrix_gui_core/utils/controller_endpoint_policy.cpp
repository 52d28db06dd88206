/*
 * Reads a controller's identity and addresses from its TXT record and turns them into an ordered
 * list to try. Every address passes through normalizeConnectableIp and an IPv4 check before it
 * enters that list. Structured endpoints are ranked by connection kind, then the plain address
 * field and the caller's fallback are added behind them. Unusable input is dropped instead of
 * reported, except that building a service origin throws on a blank host.
 */
#include "kestrix_gui_core/utils/controller_endpoint_policy.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace kestrix {

namespace {

// Lower priorities are tried first, so within one rank an endpoint without a readable priority
// follows those that give less than 100.
constexpr qint64 kDefaultEndpointPriority = 100;
constexpr int kCaptureRuntimePort = 8894;

qint64 parsePriority(const QJsonValue &value)
{
    if (value.isUndefined()) {
        return kDefaultEndpointPriority;
    }
    return parseIntegerText(jsonTextForm(value)).value_or(kDefaultEndpointPriority);
}

// Strict IP parsing: dotted-quad decimal IPv4 without leading zeros (no shorthand or octal forms), or
// an IPv6 text.
std::optional<QHostAddress> parseIpAddress(const QString &text)
{
    // A colon separates the two families: text without one must pass the strict IPv4 test, because
    // QHostAddress alone also takes shorthand forms.
    if (!text.contains(u':')) {
        if (!ControllerEndpointPolicy::isIpv4(text)) {
            return std::nullopt;
        }
        return QHostAddress(text);
    }
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv6Protocol) {
        return std::nullopt;
    }
    return address;
}

} // namespace

bool ControllerEndpointPolicy::isIpv4(const QString &text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4) {
        return false;
    }
    return std::all_of(parts.begin(), parts.end(), [](const QString &part) {
        // A lone "0" is a valid part but "01" is not, which leaves each IPv4 address a single
        // accepted spelling. The three-character limit also keeps toInt far from overflow.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(u'0'))) {
            return false;
        }
        const bool digits = std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        return digits && part.toInt() <= 255;
    });
}

std::optional<QString> normalizeConnectableIp(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QString lower = trimmed.toLower();
    if (lower == u"localhost" || lower == u"未知ip") {
        return std::nullopt;
    }
    const std::optional<QHostAddress> address = parseIpAddress(trimmed);
    if (!address || address->isLoopback() || *address == QHostAddress(QHostAddress::AnyIPv4) ||
        *address == QHostAddress(QHostAddress::AnyIPv6)) {
        return std::nullopt;
    }
    // The text is returned as written, not rebuilt from the parsed address. Later comparisons are
    // therefore textual, which works for IPv4 because of its single spelling.
    return trimmed;
}

const QRegularExpression &ControllerEndpointPolicy::_controllerIdPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^rdk-[0-9a-f]{16}$"));
    return pattern;
}

std::optional<QString> ControllerEndpointPolicy::controllerId(const TxtRecord &txt)
{
    // An id counts only under schema 2; a record with a missing or different schema has no
    // identity, whatever its id field holds.
    if (txt.value(QStringLiteral("network_schema")).trimmed() != u"2") {
        return std::nullopt;
    }
    const QString id = txt.value(QStringLiteral("controller_id")).trimmed();
    if (!_controllerIdPattern().match(id).hasMatch()) {
        return std::nullopt;
    }
    return id;
}

// Two records without a valid id are never the same controller, since the first must yield an id
// before the comparison is made.
bool ControllerEndpointPolicy::isSameController(const TxtRecord &a, const TxtRecord &b)
{
    const std::optional<QString> first = controllerId(a);
    return first && controllerId(b) == first;
}

// Lower ranks are tried first. Wired link-local addresses (169.254.x.x) get 0, other wired ones
// 10, Wi-Fi 20 and the rest 30. The kind is matched exactly, so "Ethernet" with a capital ranks
// 30.
int ControllerEndpointPolicy::endpointRank(const ControllerNetworkEndpoint &endpoint)
{
    if (endpoint.kind == u"ethernet") {
        return endpoint.ip.startsWith(u"169.254.") ? 0 : 10;
    }
    if (endpoint.kind == u"wifi") {
        return 20;
    }
    return 30;
}

QList<ControllerNetworkEndpoint> ControllerEndpointPolicy::_advertisedEndpoints(const TxtRecord &txt)
{
    QList<ControllerNetworkEndpoint> endpoints;
    const QString raw = txt.value(QStringLiteral("network_endpoints"));
    if (raw.trimmed().isEmpty()) {
        return endpoints;
    }
    // Text that isn't a JSON array yields no endpoints, while a bad element inside an array is
    // skipped and the others are kept.
    const QJsonDocument document = QJsonDocument::fromJson(raw.toUtf8());
    if (!document.isArray()) {
        return endpoints;
    }
    for (const QJsonValue &element : document.array()) {
        if (!element.isObject()) {
            continue;
        }
        const QJsonObject object = element.toObject();
        const QJsonValue ipValue = object.value(QStringLiteral("ip"));
        // A missing address becomes empty text, which the normalizer refuses, so the check below
        // drops the element.
        const std::optional<QString> ip =
            normalizeConnectableIp(ipValue.isUndefined() ? QString() : jsonTextForm(ipValue));
        if (!ip || !isIpv4(*ip)) {
            continue;
        }
        const QJsonValue kindValue = object.value(QStringLiteral("kind"));
        endpoints.append({*ip, kindValue.isUndefined() ? QStringLiteral("other") : jsonTextForm(kindValue),
                          parsePriority(object.value(QStringLiteral("priority")))});
    }
    return endpoints;
}

QStringList ControllerEndpointPolicy::orderedIps(const TxtRecord &txt, const std::optional<QString> &fallback)
{
    const QList<ControllerNetworkEndpoint> advertised = _advertisedEndpoints(txt);
    QList<ControllerNetworkEndpoint> sorted = advertised;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        const int rankA = endpointRank(a);
        const int rankB = endpointRank(b);
        if (rankA != rankB) {
            return rankA < rankB;
        }
        if (a.priority != b.priority) {
            return a.priority < b.priority;
        }
        return a.ip < b.ip;
    });

    QStringList ordered;
    const auto add = [&ordered](const QString &ip) {
        if (!ordered.contains(ip)) {
            ordered.append(ip);
        }
    };
    const std::optional<QString> preferred = normalizeConnectableIp(txt.value(QStringLiteral("preferred_ip")));
    // The preferred address jumps the ranking only if the structured endpoints list it too;
    // otherwise it is ignored here. Its second appearance in the sorted list is filtered out by
    // add.
    if (preferred && std::any_of(advertised.begin(), advertised.end(),
                                 [&preferred](const auto &endpoint) { return endpoint.ip == *preferred; })) {
        add(*preferred);
    }
    for (const ControllerNetworkEndpoint &endpoint : sorted) {
        add(endpoint.ip);
    }
    // These addresses follow the ranked ones in their written order, and are the main source when
    // a record has no structured endpoints. A missing field splits into one empty part, which is
    // refused.
    for (const QString &part : txt.value(QStringLiteral("ip")).split(u',')) {
        const std::optional<QString> ip = normalizeConnectableIp(part);
        if (ip && isIpv4(*ip)) {
            add(*ip);
        }
    }
    // The caller's address comes last and adds nothing if the record already supplied it.
    if (fallback) {
        const std::optional<QString> ip = normalizeConnectableIp(*fallback);
        if (ip && isIpv4(*ip)) {
            add(*ip);
        }
    }
    return ordered;
}

QString buildHttpServiceOrigin(const QString &host)
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty()) {
        throw FormatException(QStringLiteral("Service host must not be empty"));
    }
    // Building through QUrl puts the brackets around an IPv6 host that its colons require before a
    // port.
    QUrl origin;
    origin.setScheme(QStringLiteral("http"));
    origin.setHost(trimmed);
    origin.setPort(kCaptureRuntimePort);
    return origin.toString();
}

} // namespace kestrix
