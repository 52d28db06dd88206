#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace kestrix {

// A "wifi_diag" notification: how far a controller got in joining the network it was given.
struct BleWifiDiagnostic {
    bool ok = false;
    QString code;
    QString message;

    // Fails with a FormatException when the object is not a "wifi_diag".
    static BleWifiDiagnostic fromJson(const QJsonObject &json);
    // The notification's bytes: UTF-8 JSON text of one object; fails with a FormatException otherwise.
    static BleWifiDiagnostic fromNotification(const QByteArray &bytes);
};

} // namespace kestrix
