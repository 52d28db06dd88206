#pragma once

#include "kestrix_gui_core/models/ble_wifi_network.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

enum class BleWifiScanStatus { ok, error };

// The answer of a controller's Wi-Fi scan: a whole "wifi_scan_result" notification or the object its chunks form.
struct BleWifiScanResult {
    BleWifiScanStatus status = BleWifiScanStatus::error;
    // Networks with a non-empty SSID, in the controller's order.
    QList<BleWifiNetwork> networks;
    std::optional<QString> message;

    // Never fails: only "ok" (exactly) is a success, entries that are not objects or have no SSID are dropped.
    static BleWifiScanResult fromJson(const QJsonObject &json);
};

} // namespace kestrix
