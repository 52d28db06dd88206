#pragma once

#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/services/robot_device_config_service.h"
#include "kestrix_gui_core/services/robot_device_configs_notifier.h"

#include <QMap>
#include <QString>

#include <optional>

namespace kestrix {

inline const Provider<RobotDeviceConfigService> robotDeviceConfigServiceProvider{
    "robotDeviceConfigService", [](Ref &) { return RobotDeviceConfigService(); }};

inline const NotifierProvider<RobotDeviceConfigsNotifier> robotDeviceConfigsProvider{"robotDeviceConfigs"};

// The text of the last failed load of the settings file; none after a successful load.
inline const StateProvider<std::optional<QString>> robotDeviceConfigLoadErrorProvider{
    "robotDeviceConfigLoadError", [](Ref &) { return std::optional<QString>{}; }};

// Stored records that could not be read, by serial, with the reason; they stay in the file untouched
// until their arm is configured again.
inline const StateProvider<QMap<QString, QString>> robotDeviceConfigUnreadableRecordsProvider{
    "robotDeviceConfigUnreadableRecords", [](Ref &) { return QMap<QString, QString>{}; }};

// The settings of the active arm (by the selected-robot record's "serial"); the default configuration
// without an active arm or without a record for it.
inline const Provider<DeviceConfig> deviceConfigProvider{
    "deviceConfig", [](Ref &ref) {
        const std::optional<OrderedTextMap> selected = ref.watch(selectedRobotProvider);
        const QMap<QString, DeviceConfig> configs = ref.watch(robotDeviceConfigsProvider);
        const QString serial = selected ? selected->value(QStringLiteral("serial")) : QString();
        return serial.isEmpty() ? DeviceConfig() : configs.value(serial, DeviceConfig());
    }};

} // namespace kestrix
