#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrix {

// The update information of a controller whose updater speaks protocol 2 ("/ota/info"). Immutable.
class DeviceOtaInfo {
public:
    // Raises FormatException with the operator's text of the first check that fails.
    static DeviceOtaInfo fromJson(const QJsonObject &json);

    const QString &swVersion() const { return _swVersion; }
    const QString &product() const { return _product; }
    const QString &bootstrapVersion() const { return _bootstrapVersion; }
    const QString &targetPlatform() const { return _targetPlatform; }
    // The text form of "controller_id"; none when absent.
    const std::optional<QString> &controllerId() const { return _controllerId; }

private:
    DeviceOtaInfo() = default;

    QString _swVersion;
    QString _product;
    QString _bootstrapVersion;
    QString _targetPlatform;
    std::optional<QString> _controllerId;
};

// The update information of a controller that still runs the legacy updater (protocol 1 or none). Immutable.
class LegacyDeviceOtaInfo {
public:
    // Raises FormatException "设备升级信息不完整，无法自动迁移".
    static LegacyDeviceOtaInfo fromJson(const QJsonObject &json);

    const QString &swVersion() const { return _swVersion; }
    const QString &targetPlatform() const { return _targetPlatform; }
    const std::optional<QString> &controllerId() const { return _controllerId; }

private:
    LegacyDeviceOtaInfo() = default;

    QString _swVersion;
    QString _targetPlatform;
    std::optional<QString> _controllerId;
};

} // namespace kestrix
