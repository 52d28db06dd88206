#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace kestrix {

// One Wi-Fi network as a controller's own scan reports it over Bluetooth LE; the signal is a percentage.
struct BleWifiNetwork {
    QString ssid;
    int signal = 0;
    QString security;

    // Never fails: a missing SSID reads as "", a missing security as "--", a signal that is no integer as 0.
    static BleWifiNetwork fromJson(const QJsonObject &json);
    // An integer, or a text holding one; anything else gives 0.
    static int _parseInt(const QJsonValue &value);

    bool operator==(const BleWifiNetwork &) const = default;
};

} // namespace kestrix
