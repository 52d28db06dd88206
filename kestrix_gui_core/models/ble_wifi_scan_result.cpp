/*
 * Builds a scan result from a JSON object, leaning on BleWifiNetwork for each entry and skipping
 * what it cannot use.
 */
#include "kestrix_gui_core/models/ble_wifi_scan_result.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>

namespace kestrix {

BleWifiScanResult BleWifiScanResult::fromJson(const QJsonObject &json)
{
    BleWifiScanResult result;
    const QJsonValue status = json.value(QLatin1String("status"));
    result.status = status.isString() && status.toString() == QLatin1String("ok") ? BleWifiScanStatus::ok
                                                                                  : BleWifiScanStatus::error;
    // A missing "networks", or one that is not an array, becomes an empty array, so the loop does
    // not run.
    for (const QJsonValue &entry : json.value(QLatin1String("networks")).toArray()) {
        if (!entry.isObject()) {
            continue;
        }
        BleWifiNetwork network = BleWifiNetwork::fromJson(entry.toObject());
        if (!network.ssid.isEmpty()) {
            result.networks.append(std::move(network));
        }
    }
    const QJsonValue message = json.value(QLatin1String("message"));
    // Leaving the optional unset lets callers tell no message from an empty one.
    if (!message.isUndefined() && !message.isNull()) {
        result.message = jsonTextForm(message);
    }
    return result;
}

} // namespace kestrix
