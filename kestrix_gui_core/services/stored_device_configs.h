#pragma once

#include "kestrix_gui_core/models/device_config.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

namespace kestrix {

// The content of the device-configuration file: the records that could be read, and the stored
// records that could not (with the reason), which are written back unchanged so that one bad record
// never costs an arm its settings. Immutable value owned by the device-configuration store.
struct StoredDeviceConfigs {
    struct UnreadableRecord {
        QJsonObject stored;
        QString error;

        bool operator==(const UnreadableRecord &other) const = default;
    };

    QMap<QString, DeviceConfig> configs;
    QMap<QString, UnreadableRecord> unreadable;

    // A copy with the serial's record replaced; a readable record supersedes an unreadable one.
    StoredDeviceConfigs withConfig(const QString &serial, const DeviceConfig &config) const;

    bool operator==(const StoredDeviceConfigs &other) const = default;
};

} // namespace kestrix
