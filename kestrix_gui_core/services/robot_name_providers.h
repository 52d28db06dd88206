#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/robot_alias_service.h"
#include "kestrix_gui_core/services/robot_aliases_notifier.h"
#include "kestrix_gui_core/services/robot_display_name_sync_service.h"

#include <QMap>
#include <QString>

#include <optional>

namespace kestrix {

inline const Provider<RobotAliasService> robotAliasServiceProvider{"robotAliasService",
                                                                   [](Ref &) { return RobotAliasService(); }};

// Stores names on controllers, through links to their gateways.
inline const Provider<RobotDisplayNameSyncService> robotDisplayNameSyncServiceProvider{
    "robotDisplayNameSyncService", [](Ref &) { return RobotDisplayNameSyncService(); }};

// Local aliases by serial, with the naming operations.
inline const NotifierProvider<RobotAliasesNotifier> robotAliasesProvider{"robotAliases"};

// The text of the last failed load of the alias file; none after a successful load.
inline const StateProvider<std::optional<QString>> robotAliasLoadErrorProvider{
    "robotAliasLoadError", [](Ref &) { return std::optional<QString>{}; }};

// Names a controller accepted during this run but may not advertise yet, by serial (memory only).
inline const StateProvider<QMap<QString, QString>> acknowledgedRobotNamesProvider{
    "acknowledgedRobotNames", [](Ref &) { return QMap<QString, QString>{}; }};

} // namespace kestrix
