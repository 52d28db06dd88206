#pragma once

#include "kestrix_gui_core/platform/mdns_service.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrix {

// What the connection page reads from a controller's "_armcontrol._tcp" announcement: identity, ports,
// addresses, arms, names, firmware. Malformed values fall back to their defaults; nothing here fails.
namespace mdns_service_readers {

inline constexpr int kDefaultControlPort = 8888;
inline constexpr int kDefaultOtaHttpPort = 8890;

// The controller id (ControllerEndpointPolicy::controllerId), or none.
std::optional<QString> controllerIdOf(const MdnsService &service);
// "control_ws_port" when it is 1..65535, else the service port when it is, else 8888.
int getControlWsPort(const MdnsService &service);
// The connectable addresses in preference order (ControllerEndpointPolicy::orderedIps with the host).
QStringList getIpsFromService(const MdnsService &service);
std::optional<QString> getPrimaryIpFromService(const MdnsService &service);
// "available_sns" as a JSON list of texts (trimmed, blanks skipped); empty when absent or malformed.
QStringList getAvailableSerials(const MdnsService &service);
// "display_name_" + serial, else the serial's entry of the JSON object "display_names"; trimmed, blank as none.
std::optional<QString> getRemoteRobotDisplayName(const MdnsService &service, const QString &serial);
// The controller id, or "unsupported_" + the service name without one.
QString getServiceKey(const MdnsService &service);
// "sw_version" trimmed, or "未知".
QString getServiceFirmwareVersion(const MdnsService &service);
// The trimmed service name unless it is blank or reads "null" (any case); else the fallback when it is
// not blank; else "未知设备".
QString getServiceDisplayName(const MdnsService &service, const std::optional<QString> &fallback = std::nullopt);
// "ota_capable" is "1" or "true" (any case, trimmed).
bool isServiceOtaCapable(const MdnsService &service);
// "ota_state" trimmed, or "idle".
QString getServiceOtaState(const MdnsService &service);
// "ota_http_port" when it is a port number, else 8890.
int getServiceOtaHttpPort(const MdnsService &service);

} // namespace mdns_service_readers

} // namespace kestrix
