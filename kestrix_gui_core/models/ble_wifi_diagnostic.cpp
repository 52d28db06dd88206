/*
 * Decodes a controller's Wi-Fi join report in two stages: raw bytes are parsed and checked to be
 * one object, then a field reader shared with ready-made objects builds the value.
 */
#include "kestrix_gui_core/models/ble_wifi_diagnostic.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonDocument>

namespace kestrix {

namespace {

// Only a missing or null member takes the fallback; an empty string counts as given.
QString textOr(const QJsonValue &value, const QString &fallback)
{
    return value.isUndefined() || value.isNull() ? fallback : jsonTextForm(value);
}

} // namespace

BleWifiDiagnostic BleWifiDiagnostic::fromJson(const QJsonObject &json)
{
    // A missing type reads as undefined, which differs from the expected text, so it throws too.
    if (json.value(QLatin1String("type")) != QJsonValue(QStringLiteral("wifi_diag"))) {
        throw FormatException(QStringLiteral("Invalid BLE Wi-Fi diagnostic type"));
    }
    // Only the JSON boolean true sets ok; the number 1 or the text "true" gives false.
    return {json.value(QLatin1String("ok")) == QJsonValue(true),
            textOr(json.value(QLatin1String("code")), QStringLiteral("unknown")),
            textOr(json.value(QLatin1String("message")), QString())};
}

BleWifiDiagnostic BleWifiDiagnostic::fromNotification(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw FormatException(QStringLiteral("Invalid BLE Wi-Fi diagnostic JSON: ") + error.errorString());
    }
    if (!document.isObject()) {
        throw FormatException(QStringLiteral("BLE Wi-Fi diagnostic is not an object"));
    }
    return fromJson(document.object());
}

} // namespace kestrix
