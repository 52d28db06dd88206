/*
 * Reads the controller's update status into an immutable record and tells whether the update run
 * has ended. State and current version are mandatory and stored trimmed, while the error is
 * optional.
 */
#include "kestrix_gui_core/models/device_ota_status.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QStringList>

namespace kestrix {

namespace {

QString trimmedText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    return value.isString() ? value.toString().trimmed() : QString();
}

} // namespace

// The state text is not compared with a list of known states, so an unfamiliar one is stored as it
// came and isFinal gives false for it.
DeviceOtaStatus DeviceOtaStatus::fromJson(const QJsonObject &json)
{
    DeviceOtaStatus status;
    status._state = trimmedText(json, QStringLiteral("state"));
    if (status._state.isEmpty()) {
        throw FormatException(QStringLiteral("设备缺少 OTA state"));
    }
    status._currentVersion = trimmedText(json, QStringLiteral("currentVersion"));
    if (status._currentVersion.isEmpty()) {
        throw FormatException(QStringLiteral("设备缺少 currentVersion"));
    }
    const QJsonValue error = json.value(QStringLiteral("error"));
    // A JSON null is "no error" to the device as much as an absent member.
    if (!error.isUndefined() && !error.isNull()) {
        // The text form is taken so that an error which is not a string is still kept.
        status._error = jsonTextForm(error);
    }
    return status;
}

bool DeviceOtaStatus::isFinal() const
{
    // The comparison is exact: "failed" ends the run, "applying" does not.
    static const QStringList finalStates{QStringLiteral("success"), QStringLiteral("failed"),
                                         QStringLiteral("rolled_back"), QStringLiteral("rollback_failed")};
    return finalStates.contains(_state);
}

} // namespace kestrix
