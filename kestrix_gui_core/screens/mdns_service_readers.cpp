/*
 * Turns the text records of an mDNS announcement into typed values for the connection page. The
 * functions keep no state, so they can be called in any order and repeatedly on the same service.
 * Raw text passes through two small filters, one for port numbers and one for blank text, and each
 * reader then adds its own default. Identity and address order come from ControllerEndpointPolicy;
 * the service key and the primary address build on those results.
 */
#include "kestrix_gui_core/screens/mdns_service_readers.h"

#include "kestrix_gui_core/utils/controller_endpoint_policy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrix::mdns_service_readers {

namespace {

constexpr int kMaxPort = 65535;

// Accepts plain ASCII digits only, so "+80" and "80.0" give none although a number could be read
// from them. Leading zeros pass: "00080" becomes 80.
std::optional<int> portFromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Five characters are enough for 65535, and the limit keeps the conversion below far from
    // integer overflow.
    if (trimmed.isEmpty() || trimmed.size() > 5) {
        return std::nullopt;
    }
    for (const QChar character : trimmed) {
        if (character < QLatin1Char('0') || character > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    const int port = trimmed.toInt();
    // Five digits can still exceed the range: "70000" gets this far and is refused here, as is
    // "0".
    return port >= 1 && port <= kMaxPort ? std::optional<int>(port) : std::nullopt;
}

std::optional<QString> nonBlank(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

std::optional<QString> controllerIdOf(const MdnsService &service)
{
    return ControllerEndpointPolicy::controllerId(service.txt);
}

int getControlWsPort(const MdnsService &service)
{
    if (const auto port = portFromText(service.txt.value(QStringLiteral("control_ws_port")))) {
        return *port;
    }
    if (service.port >= 1 && service.port <= kMaxPort) {
        return service.port;
    }
    return kDefaultControlPort;
}

QStringList getIpsFromService(const MdnsService &service)
{
    return ControllerEndpointPolicy::orderedIps(service.txt, service.host);
}

std::optional<QString> getPrimaryIpFromService(const MdnsService &service)
{
    const QStringList ips = getIpsFromService(service);
    return ips.isEmpty() ? std::nullopt : std::optional<QString>(ips.first());
}

QStringList getAvailableSerials(const MdnsService &service)
{
    // Malformed or absent text yields a null document whose array is empty, so the loop simply
    // doesn't run.
    const QJsonDocument document =
        QJsonDocument::fromJson(service.txt.value(QStringLiteral("available_sns")).toUtf8());
    QStringList serials;
    for (const QJsonValue &element : document.array()) {
        if (element.isString()) {
            if (const auto serial = nonBlank(element.toString())) {
                serials.append(*serial);
            }
        }
    }
    return serials;
}

std::optional<QString> getRemoteRobotDisplayName(const MdnsService &service, const QString &serial)
{
    // The serial's own record wins over the shared JSON object; a blank one counts as absent and
    // falls through to it.
    if (auto name = nonBlank(service.txt.value(QStringLiteral("display_name_") + serial))) {
        return name;
    }
    const QJsonDocument names = QJsonDocument::fromJson(service.txt.value(QStringLiteral("display_names")).toUtf8());
    const QJsonValue name = names.object().value(serial);
    return name.isString() ? nonBlank(name.toString()) : std::nullopt;
}

QString getServiceKey(const MdnsService &service)
{
    // The prefix marks keys that were made from a name rather than from a controller id.
    return controllerIdOf(service).value_or(QStringLiteral("unsupported_") + service.name);
}

QString getServiceFirmwareVersion(const MdnsService &service)
{
    return nonBlank(service.txt.value(QStringLiteral("sw_version"))).value_or(QStringLiteral("未知"));
}

QString getServiceDisplayName(const MdnsService &service, const std::optional<QString> &fallback)
{
    const QString name = service.name.trimmed();
    if (!name.isEmpty() && name.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0) {
        return name;
    }
    if (fallback && !fallback->trimmed().isEmpty()) {
        // The fallback is trimmed only for the blank test and is returned with its spaces.
        return *fallback;
    }
    return QStringLiteral("未知设备");
}

bool isServiceOtaCapable(const MdnsService &service)
{
    // An absent record reads as empty text and therefore means not capable, as does a word such as
    // "yes".
    const QString value = service.txt.value(QStringLiteral("ota_capable")).trimmed();
    return value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString getServiceOtaState(const MdnsService &service)
{
    return nonBlank(service.txt.value(QStringLiteral("ota_state"))).value_or(QStringLiteral("idle"));
}

int getServiceOtaHttpPort(const MdnsService &service)
{
    return portFromText(service.txt.value(QStringLiteral("ota_http_port"))).value_or(kDefaultOtaHttpPort);
}

} // namespace kestrix::mdns_service_readers
