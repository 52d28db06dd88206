#pragma once

#include "kestrix_gui_core/models/plugins/installed_workstation_plugin_record.h"
#include "kestrix_gui_core/utils/ordered_map.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace kestrix {

// What the manager service saw of the installed plug-ins at one moment: the registry, which answered their
// health address, which processes this application owns, and one message per plug-in. A plain value made by
// `loadSnapshot`; the plug-in manager state derives its views from it.
struct WorkstationPluginManagerSnapshot {
    OrderedMap<QString, InstalledWorkstationPluginRecord> records;
    QHash<QString, bool> healthyById;
    QSet<QString> ownedPluginIds;
    QHash<QString, bool> externallyRunningById;
    QHash<QString, QString> messagesById;
};

} // namespace kestrix
