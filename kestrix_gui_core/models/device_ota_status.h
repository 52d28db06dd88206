#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrix {

// The controller's answer to the update state query ("/ota/status"). Immutable.
class DeviceOtaStatus {
public:
    // Raises FormatException "设备缺少 OTA state" or "设备缺少 currentVersion".
    static DeviceOtaStatus fromJson(const QJsonObject &json);

    // "idle", "uploading", "uploaded", "applying", "success", "failed", "rolled_back", "rollback_failed".
    const QString &state() const { return _state; }
    const QString &currentVersion() const { return _currentVersion; }
    // The text form of "error"; none when absent.
    const std::optional<QString> &error() const { return _error; }

    // An update run ends when one of these states is reported.
    bool isFinal() const;

private:
    DeviceOtaStatus() = default;

    QString _state;
    QString _currentVersion;
    std::optional<QString> _error;
};

} // namespace kestrix
