/*
 * Reads the announced port as a 64-bit integer first and checks its range afterwards, so every
 * unusable value ends in the same default.
 */
#include "kestrix_gui_core/models/bridge_port.h"

#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonValue>

namespace kestrix {

namespace {

constexpr qint64 kMaxPort = 65535;

std::optional<qint64> portCandidate(const QJsonValue &value)
{
    if (const auto integer = jsonInteger(value)) {
        return integer;
    }
    if (value.isString()) {
        return parseIntegerText(value.toString());
    }
    return std::nullopt;
}

} // namespace

int bridgePortFromSelectAck(const QJsonObject &selectAck)
{
    const auto port = portCandidate(selectAck.value(QStringLiteral("bridge_port")));
    // Checked before narrowing: 4294967297 would typically turn into 1 in a 32-bit `int` and pass
    // as a port.
    if (port && *port >= 1 && *port <= kMaxPort) {
        return static_cast<int>(*port);
    }
    return ArmConnection::kDefaultBridgePort;
}

} // namespace kestrix
