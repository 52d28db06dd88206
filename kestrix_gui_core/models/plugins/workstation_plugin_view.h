#pragma once

#include "kestrix_gui_core/models/plugins/installed_workstation_plugin_record.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_manifest.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_runtime_status.h"

#include <QString>

#include <optional>

namespace kestrix {

// One plug-in as the pages see it: its catalogue entry and registry record (at least one of the two), its status,
// a message, and which actions are allowed right now. A plain value made by the plug-in manager state.
struct WorkstationPluginView {
    std::optional<WorkstationPluginManifest> manifest;
    WorkstationPluginRuntimeStatus status = WorkstationPluginRuntimeStatus::notInstalled;
    std::optional<InstalledWorkstationPluginRecord> installedRecord;
    bool healthy = false;
    std::optional<QString> message;
    bool canInstall = false;
    bool canStart = false;
    bool canStop = false;      // stop and restart
    bool canUninstall = false; // uninstall and roll back
    bool canUpdate = false;

    // The manifest's id when there is one, else the record's.
    QString pluginId() const { return manifest ? manifest->pluginId : installedRecord->pluginId; }
};

} // namespace kestrix
