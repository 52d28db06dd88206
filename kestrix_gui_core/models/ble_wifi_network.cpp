/*
 * Reads one scanned network from a JSON object, replacing absent or unusable members with
 * fallbacks instead of throwing.
 */
#include "kestrix_gui_core/models/ble_wifi_network.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <limits>

namespace kestrix {

namespace {

QString textOr(const QJsonValue &value, const QString &fallback)
{
    return value.isUndefined() || value.isNull() ? fallback : jsonTextForm(value);
}

} // namespace

int BleWifiNetwork::_parseInt(const QJsonValue &value)
{
    std::optional<qint64> number = jsonInteger(value);
    if (!number && value.isString()) {
        number = parseIntegerText(value.toString());
    }
    // The range test must precede the narrowing cast: 3000000000 fits qint64 but not int, so it
    // gives 0 here rather than some unrelated signal value.
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max()) {
        return 0;
    }
    return static_cast<int>(*number);
}

BleWifiNetwork BleWifiNetwork::fromJson(const QJsonObject &json)
{
    return {textOr(json.value(QLatin1String("ssid")), QString()), _parseInt(json.value(QLatin1String("signal"))),
            textOr(json.value(QLatin1String("security")), QStringLiteral("--"))};
}

} // namespace kestrix
