#pragma once

#include "kestrix_gui_core/services/stored_device_configs.h"
#include "kestrix_gui_core/utils/settings_folder.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace kestrix {

// Reads and writes "robot_device_configs.json": one JSON object from arm serial to the stored form of
// its DeviceConfig. Stateless apart from where the settings folder is; served by
// robotDeviceConfigServiceProvider.
class RobotDeviceConfigService {
public:
    static inline const QString kFileName = QStringLiteral("robot_device_configs.json");
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    static inline const QString kNotAnObjectMessage = QStringLiteral("设备配置必须是 JSON 对象");

    explicit RobotDeviceConfigService(SupportFolderLookup supportFolder = {});

    // The file's path; creates the settings folder when it is missing.
    QString storageFilePath() const;

    // A missing or blank file gives nothing stored. Fails for a file over 1 MiB, text that is not
    // UTF-8 or not JSON, and a top-level value that is not an object ("设备配置必须是 JSON 对象").
    // Keys are trimmed; empty keys and values that are not objects are skipped; a record that
    // DeviceConfig cannot read is kept aside as unreadable instead of failing the others.
    QCoro::Task<StoredDeviceConfigs> loadConfigs() const;

    // Writes every record (keys trimmed, empty keys skipped) and the unreadable records as they were
    // stored, compactly and atomically.
    QCoro::Task<void> saveConfigs(StoredDeviceConfigs stored) const;

    // The file's text for the records (exposed for the tests of the format).
    static QString encode(const StoredDeviceConfigs &stored);
    static StoredDeviceConfigs decode(const QString &text);

private:
    SupportFolderLookup _supportFolder;
};

} // namespace kestrix
